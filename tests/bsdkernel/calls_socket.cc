// Sockets. Addresses go through the thread's scratch buffer in their
// Linux form and come back with sa_len. The esbuild serve runs check
// AF_INET stream sockets for real on both BSDs (socket, bind with a
// sockaddr_in, listen, accept4/paccept, getsockname, setsockopt at
// SOL_SOCKET 0xffff). The rest is exercised by no real program: AF_UNIX
// (sockaddr_un of 106 bytes with sun_len), datagrams (sendto, recvfrom,
// sendmsg, recvmsg and struct msghdr) and most SO_ names rest on
// bsd-abi.md and FreeBSD's socket(2), setsockopt(2), unix(4), recv(2) and
// send(2); the freestanding probe checks that the translation does what
// those say.
//
// struct msghdr, BSD: msg_name 0, msg_namelen 8 (4), msg_iov 16, msg_iovlen
// 24 (4), msg_control 32, msg_controllen 40 (4), msg_flags 44 (48 bytes);
// Linux: the same but msg_iovlen and msg_controllen are 8 bytes, and
// msg_flags sits at 48 (56 bytes). Control messages go both ways through
// the scratch buffer (SCM_RIGHTS, and credentials; see structs.h).
// NetBSD's recvmmsg is a recvmsg for each of its headers at once.
//
// PF_ROUTE sockets stand on rtnetlink: read, recv and recvmsg of one
// give the personality's routing messages (route_socket.cc).
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/bsdkernel/calls.h"
#include "tests/bsdkernel/route_socket.h"
#include "tests/bsdkernel/structs.h"

namespace bsdk {
namespace {

constexpr uint64_t kAddrRoom = 128;
// Where sendmsg and recvmsg keep the Linux control messages.
constexpr uint64_t kControlAt = 512, kControlRoom = 2048;

// The Linux form of a BSD address, written into the scratch buffer at
// buf. Returns its length, 0 when it cannot be named.
size_t PutAddr(Thread &t, uint64_t bsd, uint64_t len, uint64_t buf) {
  if (len > kAddrRoom) len = kAddrRoom;
  uint8_t b[kAddrRoom];
  if (!ReadMem(t.tid, bsd, b, len)) return 0;
  std::vector<uint8_t> lx = LinuxSockaddr(t.proc->personality, b, len);
  if (lx.empty() || !WriteMem(t.tid, buf, lx.data(), lx.size())) return 0;
  return lx.size();
}

// After a call that wrote a Linux address at lx with its length at lxlen:
// the BSD address into addr (as much as *addrlen allows) and its length.
int64_t TakeAddr(Thread &t, uint64_t lx, uint64_t lxlen, uint64_t addr, uint64_t addrlen) {
  if (!addr || !addrlen) return 0;
  uint32_t n = 0, room = 0;
  if (!Read(t.tid, lxlen, &n) || !Read(t.tid, addrlen, &room)) return -EFAULT;
  if (n > kAddrRoom) n = kAddrRoom;
  uint8_t b[kAddrRoom];
  if (!ReadMem(t.tid, lx, b, n)) return -EFAULT;
  std::vector<uint8_t> bsd = n ? BsdSockaddr(t.proc->personality, b, n) : std::vector<uint8_t>{};
  uint32_t copy = static_cast<uint32_t>(bsd.size()) < room ? static_cast<uint32_t>(bsd.size()) : room;
  if (!WriteMem(t.tid, addr, bsd.data(), copy)) return -EFAULT;
  uint32_t full = static_cast<uint32_t>(bsd.size());
  return Write(t.tid, addrlen, full) ? 0 : -EFAULT;
}

Call AddrIn(Thread &t, long nr, const Args &a) {
  uint64_t buf = SlotBuffer(t);
  size_t n = PutAddr(t, a[1], a[2], buf);
  if (!n) return Error(EAFNOSUPPORT);
  return Linux(nr, a[0], buf, n);
}

// accept, getsockname, getpeername: (fd, addr, addrlen[, flags]).
Call AddrOut(Thread &t, long nr, const Args &a, uint64_t flags) {
  uint64_t buf = SlotBuffer(t), lxlen = buf + kAddrRoom;
  uint32_t room = kAddrRoom;
  if (!Write(t.tid, lxlen, room)) return Error(EFAULT);
  uint64_t addr = a[1], addrlen = a[2];
  Call c = Linux(nr, a[0], addr ? buf : 0, addr ? lxlen : 0, flags);
  c.post = [buf, lxlen, addr, addrlen](Thread &th, int64_t ret) -> int64_t {
    if (ret < 0) return ret;
    int64_t e = TakeAddr(th, buf, lxlen, addr, addrlen);
    return e < 0 ? e : ret;
  };
  return c;
}

Call Sendto(Thread &t, const Args &a) {
  int flags = LinuxMsgFlags(t.proc->personality, a.Int(3));
  if (!a[4]) return Linux(SYS_sendto, a[0], a[1], a[2], static_cast<uint64_t>(flags));
  uint64_t buf = SlotBuffer(t);
  size_t n = PutAddr(t, a[4], a[5], buf);
  if (!n) return Error(EAFNOSUPPORT);
  return Linux(SYS_sendto, a[0], a[1], a[2], static_cast<uint64_t>(flags), buf, n);
}

Call Recvfrom(Thread &t, const Args &a) {
  int flags = LinuxMsgFlags(t.proc->personality, a.Int(3));
  uint64_t buf = SlotBuffer(t), lxlen = buf + kAddrRoom;
  uint32_t room = kAddrRoom;
  if (!Write(t.tid, lxlen, room)) return Error(EFAULT);
  uint64_t addr = a[4], addrlen = a[5];
  Call c = Linux(SYS_recvfrom, a[0], a[1], a[2], static_cast<uint64_t>(flags), addr ? buf : 0, addr ? lxlen : 0);
  c.post = [buf, lxlen, addr, addrlen](Thread &th, int64_t ret) -> int64_t {
    if (ret < 0) return ret;
    int64_t e = TakeAddr(th, buf, lxlen, addr, addrlen);
    return e < 0 ? e : ret;
  };
  return c;
}

// One message header of sendmsg, recvmsg or recvmmsg, and where its Linux
// form and that form's name and control messages are in the scratch
// buffer.
struct MsgPlan {
  uint64_t user = 0;  // the BSD msghdr
  uint64_t name = 0, control = 0;
  uint32_t controllen = 0;
  uint64_t lx = 0, lxname = 0, lxcontrol = 0;
};

// Writes the Linux msghdr for the BSD one at user; 0 or -linux_errno.
int PutMsg(Thread &t, uint64_t user, bool send, uint64_t lx, uint64_t lxname, uint64_t lxcontrol,
           uint64_t control_room, MsgPlan *plan) {
  uint8_t m[48];
  if (!ReadMem(t.tid, user, m, sizeof m)) return -EFAULT;
  uint64_t name, iov;
  uint32_t namelen, iovlen;
  memcpy(&name, m, 8);
  memcpy(&namelen, m + 8, 4);
  memcpy(&iov, m + 16, 8);
  memcpy(&iovlen, m + 24, 4);
  uint8_t l[56] = {};
  uint64_t lxnamelen = 0;
  if (name && send) {
    lxnamelen = PutAddr(t, name, namelen, lxname);
    if (!lxnamelen) return -EAFNOSUPPORT;
  } else if (name) {
    lxnamelen = kAddrRoom;
  }
  uint64_t lxnameptr = name ? lxname : 0;
  uint64_t iovlen64 = iovlen;
  memcpy(l, &lxnameptr, 8);
  memcpy(l + 8, &lxnamelen, 4);
  memcpy(l + 16, &iov, 8);
  memcpy(l + 24, &iovlen64, 8);
  uint64_t control;
  uint32_t controllen;
  memcpy(&control, m + 32, 8);
  memcpy(&controllen, m + 40, 4);
  uint64_t lxcontrollen = 0;
  if (control && controllen) {
    if (send) {
      std::vector<uint8_t> bsd(controllen < control_room ? controllen : control_room);
      if (!ReadMem(t.tid, control, bsd.data(), bsd.size())) return -EFAULT;
      std::vector<uint8_t> c = LinuxControl(t.proc->personality, bsd.data(), bsd.size());
      if (!WriteMem(t.tid, lxcontrol, c.data(), c.size())) return -EFAULT;
      lxcontrollen = c.size();
    } else {
      lxcontrollen = control_room;
    }
  }
  uint64_t lxcontrolptr = lxcontrollen ? lxcontrol : 0;
  memcpy(l + 32, &lxcontrolptr, 8);
  memcpy(l + 40, &lxcontrollen, 8);
  if (!WriteMem(t.tid, lx, l, sizeof l)) return -EFAULT;
  *plan = MsgPlan{user, name, control, controllen, lx, lxname, lxcontrol};
  return 0;
}

// After a receive into the Linux msghdr: the sender's address, the
// control messages and the flags into the BSD one; 0 or -EFAULT.
int64_t TakeMsg(Thread &t, const MsgPlan &m) {
  Personality p = t.proc->personality;
  uint8_t got[56];
  if (!ReadMem(t.tid, m.lx, got, sizeof got)) return -EFAULT;
  uint32_t lxlen;
  memcpy(&lxlen, got + 8, 4);
  int32_t lflags;
  memcpy(&lflags, got + 48, 4);
  uint32_t out_len = 0;
  if (m.name && lxlen) {
    uint8_t b[kAddrRoom];
    if (lxlen > kAddrRoom) lxlen = kAddrRoom;
    if (!ReadMem(t.tid, m.lxname, b, lxlen)) return -EFAULT;
    std::vector<uint8_t> bsd = BsdSockaddr(p, b, lxlen);
    uint32_t room;
    if (!Read(t.tid, m.user + 8, &room)) return -EFAULT;
    uint32_t copy = static_cast<uint32_t>(bsd.size()) < room ? static_cast<uint32_t>(bsd.size()) : room;
    if (!WriteMem(t.tid, m.name, bsd.data(), copy)) return -EFAULT;
    out_len = static_cast<uint32_t>(bsd.size());
  }
  uint32_t out_control = 0;
  int32_t bflags = BsdMsgFlags(p, lflags);
  uint64_t lxclen;
  memcpy(&lxclen, got + 40, 8);
  if (m.control && m.controllen && lxclen) {
    std::vector<uint8_t> l(lxclen < kControlRoom ? lxclen : kControlRoom);
    if (!ReadMem(t.tid, m.lxcontrol, l.data(), l.size())) return -EFAULT;
    std::vector<uint8_t> b = BsdControl(p, l.data(), l.size());
    out_control = static_cast<uint32_t>(b.size() < m.controllen ? b.size() : m.controllen);
    if (out_control < b.size()) bflags |= 0x20;  // MSG_CTRUNC
    if (!WriteMem(t.tid, m.control, b.data(), out_control)) return -EFAULT;
  }
  if (!Write(t.tid, m.user + 8, out_len) || !Write(t.tid, m.user + 40, out_control) ||
      !Write(t.tid, m.user + 44, bflags))
    return -EFAULT;
  return 0;
}

// sendmsg and recvmsg: a Linux msghdr in the scratch buffer, the name
// after it, the control messages further on.
Call Msg(Thread &t, const Args &a, bool send) {
  uint64_t buf = SlotBuffer(t);
  MsgPlan plan;
  int e = PutMsg(t, a[1], send, buf, buf + 64, buf + kControlAt, kControlRoom, &plan);
  if (e < 0) return Error(-e);
  int flags = LinuxMsgFlags(t.proc->personality, a.Int(2));
  Call c = Linux(send ? SYS_sendmsg : SYS_recvmsg, a[0], buf, static_cast<uint64_t>(flags));
  if (send) return c;
  c.post = [plan](Thread &th, int64_t ret) -> int64_t {
    if (ret < 0) return ret;
    int64_t err = TakeMsg(th, plan);
    return err < 0 ? err : ret;
  };
  return c;
}

// NetBSD's recvmmsg(s, mmsg, vlen, flags, timeout): struct mmsghdr is the
// msghdr and unsigned msg_len at 48 (56 bytes; Linux's: 56 and 4 bytes
// at 56, 64 in all). At most kMmsgMax headers at a time, each with its
// name and control room after the Linux array.
constexpr uint64_t kMmsgMax = 16, kMmsgRoom = kAddrRoom + 512;

Call Recvmmsg(Thread &t, const Args &a) {
  uint64_t vlen = a[2] & 0xffffffff;
  if (vlen > kMmsgMax) vlen = kMmsgMax;
  uint64_t buf = SlotBuffer(t), names = buf + kMmsgMax * 64;
  std::vector<MsgPlan> plans(vlen);
  for (uint64_t i = 0; i < vlen; i++) {
    uint64_t room = names + i * kMmsgRoom;
    int e = PutMsg(t, a[1] + i * 56, false, buf + i * 64, room, room + kAddrRoom, kMmsgRoom - kAddrRoom, &plans[i]);
    if (e < 0) return Error(-e);
  }
  int flags = LinuxMsgFlags(t.proc->personality, a.Int(3));
  Call c = Linux(SYS_recvmmsg, a[0], buf, vlen, static_cast<uint64_t>(flags), a[4]);
  c.post = [plans](Thread &th, int64_t ret) -> int64_t {
    if (ret < 0) return ret;
    for (int64_t i = 0; i < ret && i < static_cast<int64_t>(plans.size()); i++) {
      const MsgPlan &m = plans[static_cast<size_t>(i)];
      uint32_t len;
      if (!Read(th.tid, m.lx + 56, &len)) return -EFAULT;
      int64_t err = TakeMsg(th, m);
      if (err < 0) return err;
      if (!Write(th.tid, m.user + 48, len)) return -EFAULT;
    }
    return ret;
  };
  return c;
}

// SOL_SOCKET options: BSD name to Linux name; 0 where Linux has none.
int LinuxSockopt(int bsd) {
  switch (bsd) {
    case 0x1: return 1;       // SO_DEBUG
    case 0x2: return 30;      // SO_ACCEPTCONN
    case 0x4: return 2;       // SO_REUSEADDR
    case 0x8: return 9;       // SO_KEEPALIVE
    case 0x10: return 5;      // SO_DONTROUTE
    case 0x20: return 6;      // SO_BROADCAST
    case 0x80: return 13;     // SO_LINGER
    case 0x100: return 10;    // SO_OOBINLINE
    case 0x200: return 15;    // SO_REUSEPORT
    case 0x1001: return 7;    // SO_SNDBUF
    case 0x1002: return 8;    // SO_RCVBUF
    case 0x1003: return 19;   // SO_SNDLOWAT
    case 0x1004: return 18;   // SO_RCVLOWAT
    case 0x1005: return 21;   // SO_SNDTIMEO
    case 0x1006: return 20;   // SO_RCVTIMEO
    case 0x1007: return 4;    // SO_ERROR
    case 0x1008: return 3;    // SO_TYPE
  }
  return 0;
}

// The domain of a program's socket, from a copy of its descriptor.
int SocketDomain(Thread &t, int fd) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, t.tgid, 0));
  if (pidfd < 0) return -1;
  int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
  close(pidfd);
  if (copy < 0) return -1;
  int domain = -1;
  socklen_t len = sizeof domain;
  if (getsockopt(copy, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) domain = -1;
  close(copy);
  return domain;
}

Call Sockopt(Thread &t, const Args &a, bool get) {
  uint64_t level = a[1] & 0xffffffff, name = a[2] & 0xffffffff;
  // LOCAL_CREDS at level 0 of a local socket (FreeBSD 2, NetBSD 4; their
  // sys/un.h, FreeBSD's unix(4)): the receiver gets the sender's
  // credentials with each datagram, Linux's SO_PASSCRED. FreeBSD 13's
  // LOCAL_CREDS_PERSISTENT and its struct sockcred2 are in no document
  // here; the 12.3 this kernel says it is has neither, and answers
  // ENOPROTOOPT, as for any level-0 name it does not know.
  bool fbsd = t.proc->personality == Personality::kFreeBsd;
  if (level == 0 && SocketDomain(t, a.Int(0)) == AF_UNIX) {
    if (name != (fbsd ? 2u : 4u)) return Error(ENOPROTOOPT);
    return Linux(get ? SYS_getsockopt : SYS_setsockopt, a[0], SOL_SOCKET, SO_PASSCRED, a[3], a[4]);
  }
  if (level == 0xffff) {
    int n = LinuxSockopt(static_cast<int>(name));
    if (!n) return Error(ENOPROTOOPT);
    level = 1;
    name = static_cast<uint64_t>(n);
  }
  Call c = Linux(get ? SYS_getsockopt : SYS_setsockopt, a[0], level, name, a[3], a[4]);
  if (get && level == 1 && name == 4) {
    uint64_t val = a[3];
    c.post = [val](Thread &th, int64_t ret) -> int64_t {
      if (ret != 0) return ret;
      int32_t e;
      if (!Read(th.tid, val, &e)) return -EFAULT;
      if (e > 0) e = BsdErrno(th.proc->personality, e);
      return Write(th.tid, val, e) ? 0 : -EFAULT;
    };
  }
  return c;
}

// PF_ROUTE: a NETLINK_ROUTE socket that joins the address groups (IPv4
// and IPv6 address changes); what it reads comes back as the
// personality's routing messages (route_socket.cc).
Call RouteSocket(Thread &t, const Args &a) {
  uint64_t buf = SlotBuffer(t);
  uint8_t nl[12] = {16, 0};               // sockaddr_nl: AF_NETLINK, pad, pid 0
  uint32_t groups = 0x10 | 0x100;         // RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR
  memcpy(nl + 8, &groups, 4);
  if (!WriteMem(t.tid, buf, nl, sizeof nl)) return Error(EFAULT);
  uint64_t flags = static_cast<uint64_t>(LinuxSocketType(a.Int(1)) & ~0xffff);
  Call c = Linux(SYS_bind, 0, buf, sizeof nl);
  Step open;
  open.nr = SYS_socket;
  open.a[0] = 16;
  open.a[1] = 3 | flags;  // SOCK_RAW
  open.a[2] = 0;          // NETLINK_ROUTE
  open.done = [](Thread &, int64_t ret, Call &call) {
    if (ret < 0) {
      call.run_linux = false;
      call.result = ret;
      return;
    }
    call.a[0] = static_cast<uint64_t>(ret);
  };
  c.steps.push_back(open);
  c.post = [](Thread &th, int64_t ret) -> int64_t {
    if (ret < 0) return ret;
    int fd = static_cast<int>(th.call.a[0]);
    th.proc->route_sockets.insert(fd);
    return fd;
  };
  return c;
}

}  // namespace

// One routing message per read, as a BSD routing socket gives them.
Call RouteRead(Thread &t, uint64_t fd, uint64_t user, uint64_t n, int bsd_flags) {
  uint64_t buf = SlotBuffer(t);
  uint64_t room = kSlotSize - kSlotBuffer;
  Call c = Linux(SYS_recvfrom, fd, buf, room, static_cast<uint64_t>(LinuxMsgFlags(t.proc->personality, bsd_flags)), 0, 0);
  c.post = [buf, user, n](Thread &th, int64_t ret) -> int64_t {
    if (ret <= 0) return ret;
    std::vector<uint8_t> nl(static_cast<size_t>(ret));
    if (!ReadMem(th.tid, buf, nl.data(), nl.size())) return -EFAULT;
    std::vector<IfAddr> links;
    for (const IfAddr &x : InterfaceAddresses())
      if (x.family == AF_PACKET) links.push_back(x);
    std::vector<uint8_t> msgs = BsdRouteMessages(th.proc->personality, nl.data(), nl.size(), links);
    if (msgs.empty()) {
      th.call.again = true;
      return 0;
    }
    uint16_t first;
    memcpy(&first, msgs.data(), 2);
    size_t take = first < n ? first : n;
    return WriteMem(th.tid, user, msgs.data(), take) ? static_cast<int64_t>(take) : -EFAULT;
  };
  return c;
}

namespace {

// recvmsg on a PF_ROUTE socket: the message into the first iovec, no
// name, no control messages.
Call RouteRecvmsg(Thread &t, const Args &a) {
  uint8_t m[48];
  if (!ReadMem(t.tid, a[1], m, sizeof m)) return Error(EFAULT);
  uint64_t iov, base = 0, len = 0;
  uint32_t iovlen;
  memcpy(&iov, m + 16, 8);
  memcpy(&iovlen, m + 24, 4);
  if (iovlen > 0 && (!Read(t.tid, iov, &base) || !Read(t.tid, iov + 8, &len))) return Error(EFAULT);
  Call c = RouteRead(t, a[0], base, len, a.Int(2));
  auto read = c.post;
  uint64_t user = a[1];
  c.post = [read, user](Thread &th, int64_t ret) -> int64_t {
    ret = read(th, ret);
    if (ret < 0 || th.call.again) return ret;
    uint32_t zero = 0;
    if (!Write(th.tid, user + 8, zero) || !Write(th.tid, user + 40, zero) || !Write(th.tid, user + 44, zero))
      return -EFAULT;
    return ret;
  };
  return c;
}

}  // namespace

bool SocketCall(Op op, Thread &t, const Regs &, const Args &a, Call *c) {
  Personality p = t.proc->personality;
  switch (op) {
    case Op::kSocket: {
      int domain = LinuxSocketDomain(p, a.Int(0));
      if (domain < 0) {
        *c = Error(EAFNOSUPPORT);
        break;
      }
      if (domain == 16) {
        *c = RouteSocket(t, a);
        break;
      }
      *c = Linux(SYS_socket, static_cast<uint64_t>(domain), static_cast<uint64_t>(LinuxSocketType(a.Int(1))), a[2]);
      break;
    }
    case Op::kSocketpair: {
      int domain = LinuxSocketDomain(p, a.Int(0));
      *c = domain < 0 ? Error(EAFNOSUPPORT)
                      : Linux(SYS_socketpair, static_cast<uint64_t>(domain),
                              static_cast<uint64_t>(LinuxSocketType(a.Int(1))), a[2], a[3]);
      break;
    }
    case Op::kBind: *c = AddrIn(t, SYS_bind, a); break;
    case Op::kConnect: *c = AddrIn(t, SYS_connect, a); break;
    case Op::kListen: *c = Linux(SYS_listen, a[0], a[1]); break;
    case Op::kAccept: *c = AddrOut(t, SYS_accept4, a, 0); break;
    case Op::kAccept4:
      *c = AddrOut(t, SYS_accept4, a, static_cast<uint64_t>(LinuxSocketType(a.Int(3)) & ~0xffff));
      break;
    case Op::kGetsockname: *c = AddrOut(t, SYS_getsockname, a, 0); break;
    case Op::kGetpeername: *c = AddrOut(t, SYS_getpeername, a, 0); break;
    case Op::kSendto: *c = Sendto(t, a); break;
    case Op::kRecvfrom:
      *c = t.proc->route_sockets.count(a.Int(0)) ? RouteRead(t, a[0], a[1], a[2], a.Int(3)) : Recvfrom(t, a);
      break;
    case Op::kSendmsg: *c = Msg(t, a, true); break;
    case Op::kRecvmsg: *c = t.proc->route_sockets.count(a.Int(0)) ? RouteRecvmsg(t, a) : Msg(t, a, false); break;
    case Op::kRecvmmsg: *c = Recvmmsg(t, a); break;
    case Op::kGetsockopt: *c = Sockopt(t, a, true); break;
    case Op::kSetsockopt: *c = Sockopt(t, a, false); break;
    case Op::kShutdown: *c = Linux(SYS_shutdown, a[0], a[1]); break;
    default: return false;
  }
  return true;
}

}  // namespace bsdk
