// The named calls of sys/host.h in a hosted build, on this Linux kernel
// through the C library: the address watch joins rtnetlink's address
// groups, the interface list is SIOCGIFCONF's, sender credentials are
// SO_PASSCRED, refused where the host has none.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "sys/host.h"

extern "C" int g_sys_host;

namespace {

TEST(OpenAddressWatch, JoinsTheAddressGroups) {
  int fd = OpenAddressWatch();
  ASSERT_GE(fd, 0) << strerror(errno);
  struct sockaddr_nl nl = {};
  socklen_t len = sizeof nl;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&nl), &len), 0);
  EXPECT_EQ(nl.nl_family, AF_NETLINK);
  EXPECT_EQ(nl.nl_groups, static_cast<unsigned>(RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR));
  int protocol = -1;
  len = sizeof protocol;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len), 0);
  EXPECT_EQ(protocol, NETLINK_ROUTE);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  close(fd);
}

// Linux's records: 40 bytes each, the name then a sockaddr_in; loopback
// is among them.
TEST(ReadInterfaceConf, GivesTheKernelsRecords) {
  alignas(8) unsigned char buf[40 * 64];
  int n = ReadInterfaceConf(buf, sizeof buf);
  ASSERT_GT(n, 0) << strerror(errno);
  EXPECT_EQ(n % 40, 0);
  bool loopback = false;
  for (int at = 0; at < n; at += 40) {
    struct sockaddr_in sin;
    memcpy(&sin, buf + at + 16, sizeof sin);
    EXPECT_EQ(sin.sin_family, AF_INET);
    if (sin.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) loopback = true;
  }
  EXPECT_TRUE(loopback);
  // A buffer too small for one record: nothing is filled.
  EXPECT_EQ(ReadInterfaceConf(buf, 10), 0);
}

TEST(EnableSenderCredentials, SoPasscredOrRefused) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(EnableSenderCredentials(fd), 0);
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, &len), 0);
  EXPECT_EQ(on, 1);
  for (SysHost host : {SysHost::kOpenbsd, SysHost::kMacos}) {
    g_sys_host = static_cast<int>(host);
    errno = 0;
    EXPECT_EQ(EnableSenderCredentials(fd), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
  }
  g_sys_host = static_cast<int>(SysHost::kLinux);
  EXPECT_EQ(EnableSenderCredentials(-1), -1);
  EXPECT_EQ(errno, EBADF);
  close(fd);
}

}  // namespace
