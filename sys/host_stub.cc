// TEMPORARY: Linux-only stand-ins for sys/host.h, until the system layer's
// own definitions are merged; this file then goes, with its line in
// daemon/CMakeLists.txt.
//
// A hosted build runs on Linux only, so each call takes the Linux road. The
// host that CurrentHost() reports can be forced by the tests
// (tests/support/host_for_test.h), so that the daemon's BSD roads run here
// against byte fixtures; the calls that would reach a kernel keep asking
// Linux, but for the refusal of sender credentials where the forced host
// has none.
#include "sys/host.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

void SetHostForTest(SysHost host);

namespace {

SysHost g_host = SysHost::kLinux;

}  // namespace

void SetHostForTest(SysHost host) {
  g_host = host;
}

SysHost CurrentHost() {
  return g_host;
}

const char* HostName(SysHost host) {
  switch (host) {
    case SysHost::kLinux:
      return "Linux";
    case SysHost::kMacos:
      return "macOS";
    case SysHost::kOpenbsd:
      return "OpenBSD";
    case SysHost::kFreebsd:
      return "FreeBSD";
    case SysHost::kNetbsd:
      return "NetBSD";
  }
  return "?";
}

int OpenAddressWatch() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd == -1) return -1;
  struct sockaddr_nl addr = {};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == -1) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int ReadInterfaceConf(void* buf, int len) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return -1;
  struct ifconf ifc = {};
  ifc.ifc_len = len;
  ifc.ifc_buf = static_cast<char*>(buf);
  int rc = ioctl(fd, SIOCGIFCONF, &ifc);
  int err = errno;
  close(fd);
  errno = err;
  return rc == -1 ? -1 : ifc.ifc_len;
}

// A forced OpenBSD or macOS answers as those hosts do.
int EnableSenderCredentials(int fd) {
  if (g_host == SysHost::kOpenbsd || g_host == SysHost::kMacos) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
}
