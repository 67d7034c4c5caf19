// sendmsg, recvmsg and recvmmsg. The BSDs' and macOS's struct msghdr is
// the contract's with int-sized msg_iovlen and socklen_t msg_controllen:
// name 0, namelen 8, iov 16, iovlen 24 (4), control 32, controllen 40 (4),
// flags 44; 48 bytes. iovecs are the same everywhere. The address and the
// control messages go through buffers on the stack in the host's layout
// (sys/convert.h).
#include <errno.h>

#include "sys/call.h"
#include "sys/calls.h"
#include "sys/convert.h"

namespace {

long L(const void* p) { return reinterpret_cast<long>(p); }

// Room for the host's control messages: credentials with their group list
// (FreeBSD and NetBSD give up to 16 groups) and a few descriptors. A
// descriptor that arrives and does not fit the program's buffer is closed
// and the message has MSG_CTRUNC, as Linux does.
constexpr int kControlRoom = 512;

void Drop(int fd) { SysClose(fd); }

struct HostMsghdr {
  void* name;
  unsigned namelen;
  void* iov;
  int iovlen;
  void* control;
  unsigned controllen;
  int flags;
};
static_assert(sizeof(HostMsghdr) == 48);

}  // namespace

long SysSendmsg(int fd, const struct msghdr* m, int flags) {
  if (OnLinux()) return SysCall(kSysSendmsg, fd, L(m), flags);
  const SysTable& t = HostTable();
  alignas(8) unsigned char name[kSysAddrRoom];
  alignas(8) unsigned char control[kControlRoom];
  HostMsghdr h = {nullptr, 0, m->msg_iov, static_cast<int>(m->msg_iovlen), nullptr, 0, 0};
  if (m->msg_name) {
    int n = SockaddrToHost(t, m->msg_name, static_cast<int>(m->msg_namelen), name);
    if (n < 0) return n;
    h.name = name;
    h.namelen = static_cast<unsigned>(n);
  }
  if (m->msg_control && m->msg_controllen) {
    int n = ControlToHost(t, m->msg_control, static_cast<int>(m->msg_controllen), control,
                          kControlRoom);
    if (n < 0) return n;
    h.control = control;
    h.controllen = static_cast<unsigned>(n);
  }
  return SysCall(kSysSendmsg, fd, L(&h), BitsToHost(t.msg_flags, flags, nullptr));
}

long SysRecvmsg(int fd, struct msghdr* m, int flags) {
  if (OnLinux()) return SysCall(kSysRecvmsg, fd, L(m), flags);
  const SysTable& t = HostTable();
  alignas(8) unsigned char name[kSysAddrRoom];
  alignas(8) unsigned char control[kControlRoom];
  HostMsghdr h = {m->msg_name ? name : nullptr, m->msg_name ? kSysAddrRoom : 0u, m->msg_iov,
                  static_cast<int>(m->msg_iovlen), nullptr, 0, 0};
  if (m->msg_control && m->msg_controllen) {
    h.control = control;
    h.controllen = kControlRoom;
  }
  long rc = SysCall(kSysRecvmsg, fd, L(&h), BitsToHost(t.msg_flags, flags, nullptr));
  if (rc < 0) return rc;
  if (m->msg_name) {
    m->msg_namelen = static_cast<socklen_t>(SockaddrToContract(
        t, name, static_cast<int>(h.namelen), m->msg_name, static_cast<int>(m->msg_namelen)));
  }
  bool truncated = false;
  if (h.control) {
    m->msg_controllen = static_cast<size_t>(
        ControlToContract(t, control, static_cast<int>(h.controllen), m->msg_control,
                          static_cast<int>(m->msg_controllen), &truncated, Drop));
  } else {
    m->msg_controllen = 0;
  }
  m->msg_flags = static_cast<int>(BitsToContract(t.msg_flags, h.flags)) | (truncated ? MSG_CTRUNC : 0);
  return rc;
}

// The BSDs' and macOS's C libraries make recvmmsg of recvmsg, and so does
// this: the first datagram waits as the flags say, MSG_WAITFORONE makes
// the rest not wait, and an error after the first ends the batch without
// being reported. A timeout is not supported there.
long SysRecvmmsg(int fd, struct mmsghdr* v, unsigned n, int flags, struct timespec* timeout) {
  if (OnLinux()) return SysCall(kSysRecvmmsg, fd, L(v), n, flags, L(timeout));
  if (timeout) return -EINVAL;
  unsigned i = 0;
  for (; i < n; ++i) {
    int f = flags & ~MSG_WAITFORONE;
    if (i > 0 && (flags & MSG_WAITFORONE)) f |= MSG_DONTWAIT;
    long rc = SysRecvmsg(fd, &v[i].msg_hdr, f);
    if (rc < 0) {
      if (i == 0) return rc;
      break;
    }
    v[i].msg_len = static_cast<unsigned>(rc);
  }
  return i;
}
