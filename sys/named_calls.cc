// The named calls of sys/host.h, over the C names of the system calls:
// glibc's in a hosted build, sys/posix.cc's in the daemon's program,
// whose translation does the host's part (the contract's AF_NETLINK is
// the host's PF_ROUTE, SIOCGIFCONF its own request and struct ifconf,
// SO_PASSCRED its LOCAL_CREDS). So the --strace wrappers see these calls
// too.
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sys/host.h"

namespace {

// close() without losing the errno of what failed before it.
void CloseKeepingErrno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

}  // namespace

// Linux: an rtnetlink socket (close-on-exec, non-blocking) bound to the
// IPv4 and IPv6 address groups. The others: a routing socket, which hears
// every change of the routing tables, addresses among them.
int OpenAddressWatch() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd == -1 || HostIsBsd(CurrentHost())) return fd;
  struct sockaddr_nl addr = {};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == -1) {
    CloseKeepingErrno(fd);
    return -1;
  }
  return fd;
}

int ReadInterfaceConf(void* buf, int len) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd == -1) return -1;
  struct ifconf ifc = {};
  ifc.ifc_len = len;
  ifc.ifc_buf = static_cast<char*>(buf);
  int rc = ioctl(fd, SIOCGIFCONF, &ifc);
  CloseKeepingErrno(fd);
  return rc == -1 ? -1 : ifc.ifc_len;
}

int EnableSenderCredentials(int fd) {
  SysHost host = CurrentHost();
  if (host == SysHost::kOpenbsd || host == SysHost::kMacos) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
}
