// Sockets: families, type bits, levels and option names by the host's
// numbers, addresses with sa_len on the BSDs and macOS. The contract's
// AF_NETLINK (its AF_ROUTE) stands for the host's routing socket,
// PF_ROUTE, with protocol 0 (NETLINK_ROUTE); the netfilter family has no
// counterpart. SO_PASSCRED is FreeBSD's and NetBSD's LOCAL_CREDS at level 0
// (SOL_LOCAL); OpenBSD and macOS have no such option.
#include <errno.h>
#include <fcntl.h>

#include "sys/call.h"
#include "sys/calls.h"
#include "sys/convert.h"

namespace {

long L(const void* p) { return reinterpret_cast<long>(p); }

// The host's level and name of a socket option, false when it has none.
bool HostOption(const SysTable& t, int level, int name, long* host_level, long* host_name) {
  if (level != SOL_SOCKET) return false;
  if (name == SO_PASSCRED) {
    *host_level = HostConstant(t, "SOL_LOCAL", -1);
    *host_name = HostConstant(t, "LOCAL_CREDS", -1);
    return *host_level >= 0 && *host_name >= 0;
  }
  *host_level = HostConstant(t, "SOL_SOCKET", -1);
  *host_name = ToHost(t.socket_options, name, -1);
  return *host_name >= 0;
}

long AddrCall(SysCallId id, int fd, const struct sockaddr* addr, socklen_t len) {
  if (OnLinux()) return SysCall(id, fd, L(addr), len);
  alignas(8) unsigned char host[kSysAddrRoom];
  int n = SockaddrToHost(HostTable(), addr, static_cast<int>(len), host);
  if (n < 0) return n;
  return SysCall(id, fd, L(host), n);
}

}  // namespace

// macOS has no SOCK_CLOEXEC or SOCK_NONBLOCK: fcntl sets them after.
long SysSocket(int family, int type, int protocol) {
  if (OnLinux()) return SysCall(kSysSocket, family, type, protocol);
  const SysTable& t = HostTable();
  long host_family = ToHost(t.families, family, -1);
  if (host_family < 0 || (family == AF_NETLINK && protocol != 0)) return -EAFNOSUPPORT;
  int base = type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK);
  long flags = 0;
  bool later = false;
  const int bits[] = {SOCK_CLOEXEC, SOCK_NONBLOCK};
  for (int bit : bits) {
    if (!(type & bit)) continue;
    long host = ToHost(t.sock_flags, bit, -1);
    if (host < 0) later = true;
    else flags |= host;
  }
  long fd = SysCall(kSysSocket, host_family, base | flags, protocol);
  if (fd < 0 || !later) return fd;
  long rc = 0;
  if (type & SOCK_CLOEXEC) rc = SysFcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  if (!rc && (type & SOCK_NONBLOCK)) rc = SysFcntl(static_cast<int>(fd), F_SETFL, O_NONBLOCK);
  if (rc) {
    SysClose(static_cast<int>(fd));
    return rc;
  }
  return fd;
}

long SysBind(int fd, const struct sockaddr* addr, socklen_t len) {
  return AddrCall(kSysBind, fd, addr, len);
}

long SysConnect(int fd, const struct sockaddr* addr, socklen_t len) {
  return AddrCall(kSysConnect, fd, addr, len);
}

long SysGetsockname(int fd, struct sockaddr* addr, socklen_t* len) {
  if (OnLinux()) return SysCall(kSysGetsockname, fd, L(addr), L(len));
  alignas(8) unsigned char host[kSysAddrRoom];
  socklen_t n = sizeof host;
  long rc = SysCall(kSysGetsockname, fd, L(host), L(&n));
  if (rc < 0) return rc;
  *len = static_cast<socklen_t>(
      SockaddrToContract(HostTable(), host, static_cast<int>(n), addr, static_cast<int>(*len)));
  return rc;
}

long SysGetsockopt(int fd, int level, int name, void* value, socklen_t* len) {
  if (OnLinux()) return SysCall(kSysGetsockopt, fd, level, name, L(value), L(len));
  const SysTable& t = HostTable();
  long host_level, host_name;
  if (!HostOption(t, level, name, &host_level, &host_name)) return -ENOPROTOOPT;
  long rc = SysCall(kSysGetsockopt, fd, host_level, host_name, L(value), L(len));
  // SO_ERROR's value is an errno, SO_TYPE's a type: the same numbers for
  // the types, the host's for the errno.
  if (rc == 0 && name == SO_ERROR && *len >= sizeof(int)) {
    int* e = static_cast<int*>(value);
    if (*e > 0) *e = ErrnoToContract(t, *e);
  }
  return rc;
}

long SysSetsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  if (OnLinux()) return SysCall(kSysSetsockopt, fd, level, name, L(value), len);
  long host_level, host_name;
  if (!HostOption(HostTable(), level, name, &host_level, &host_name)) return -ENOPROTOOPT;
  return SysCall(kSysSetsockopt, fd, host_level, host_name, L(value), len);
}

// SHUT_RD, SHUT_WR, SHUT_RDWR: 0, 1, 2 everywhere.
long SysShutdown(int fd, int how) { return SysCall(kSysShutdown, fd, how); }

long SysSendto(int fd, const void* buf, size_t n, int flags, const struct sockaddr* to,
               socklen_t tolen) {
  if (OnLinux()) return SysCall(kSysSendto, fd, L(buf), static_cast<long>(n), flags, L(to), tolen);
  const SysTable& t = HostTable();
  long host_flags = BitsToHost(t.msg_flags, flags, nullptr);
  if (!to) return SysCall(kSysSendto, fd, L(buf), static_cast<long>(n), host_flags, 0, 0);
  alignas(8) unsigned char host[kSysAddrRoom];
  int len = SockaddrToHost(t, to, static_cast<int>(tolen), host);
  if (len < 0) return len;
  return SysCall(kSysSendto, fd, L(buf), static_cast<long>(n), host_flags, L(host), len);
}

long SysRecvfrom(int fd, void* buf, size_t n, int flags, struct sockaddr* from,
                 socklen_t* fromlen) {
  if (OnLinux()) {
    return SysRaw(fd, L(buf), static_cast<long>(n), flags, L(from), L(fromlen), 0, 45);
  }
  const SysTable& t = HostTable();
  long host_flags = BitsToHost(t.msg_flags, flags, nullptr);
  if (!from || !fromlen) {
    return SysCall(kSysRecvfrom, fd, L(buf), static_cast<long>(n), host_flags, 0, 0);
  }
  alignas(8) unsigned char host[kSysAddrRoom];
  socklen_t hn = sizeof host;
  long rc = SysCall(kSysRecvfrom, fd, L(buf), static_cast<long>(n), host_flags, L(host), L(&hn));
  if (rc < 0) return rc;
  *fromlen = static_cast<socklen_t>(
      SockaddrToContract(t, host, static_cast<int>(hn), from, static_cast<int>(*fromlen)));
  return rc;
}
