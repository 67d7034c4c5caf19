// The calls only Linux has. The daemon's BSD roads do without them
// (ppoll's timeout for timerfd, poll for epoll); elsewhere they answer
// ENOSYS, which is what a Linux kernel too old for them says. close_range
// is the one made of the host's own calls where it can be.
#include <errno.h>

#include "sys/call.h"
#include "sys/calls.h"

namespace {

long L(const void* p) { return reinterpret_cast<long>(p); }

}  // namespace

long SysEpollCreate1(int flags) { return OnLinux() ? SysCall(kSysEpollCreate1, flags) : -ENOSYS; }

long SysEpollCtl(int epfd, int op, int fd, struct epoll_event* ev) {
  return OnLinux() ? SysCall(kSysEpollCtl, epfd, op, fd, L(ev)) : -ENOSYS;
}

long SysEpollWait(int epfd, struct epoll_event* evs, int n, int timeout_ms) {
  return OnLinux() ? SysCall(kSysEpollWait, epfd, L(evs), n, timeout_ms) : -ENOSYS;
}

long SysEpollPwait(int epfd, struct epoll_event* evs, int n, int timeout_ms,
                   const sigset_t* mask) {
  return OnLinux() ? SysCall(kSysEpollPwait, epfd, L(evs), n, timeout_ms, L(mask), 8) : -ENOSYS;
}

long SysTimerfdCreate(int clock, int flags) {
  return OnLinux() ? SysCall(kSysTimerfdCreate, clock, flags) : -ENOSYS;
}

long SysTimerfdSettime(int fd, int flags, const struct itimerspec* value,
                       struct itimerspec* old) {
  return OnLinux() ? SysCall(kSysTimerfdSettime, fd, flags, L(value), L(old)) : -ENOSYS;
}

// Elsewhere only "every descriptor from FIRST on" has a call of its own:
// closefrom on FreeBSD and OpenBSD, fcntl's F_CLOSEM on NetBSD; macOS has
// neither, and the caller closes them one by one.
long SysCloseRange(unsigned first, unsigned last, int flags) {
  if (OnLinux()) return SysCall(kSysCloseRange, first, last, flags);
  if (last != ~0u || flags != 0 || first > 0x7fffffff) return -ENOSYS;
  const SysTable& t = HostTable();
  long rc;
  if (HostNumber(t, kSysClosefrom) >= 0) {
    rc = SysCall(kSysClosefrom, first);
  } else {
    long closem = HostConstant(t, "F_CLOSEM", -1);
    if (closem < 0) return -ENOSYS;
    rc = SysCall(kSysFcntl, first, closem);
  }
  return rc < 0 ? rc : 0;
}

// A call by its Linux number means nothing to another kernel.
long SysSyscall(long number, long a1, long a2, long a3, long a4, long a5, long a6) {
  if (!OnLinux()) return -ENOSYS;
  return SysRaw(a1, a2, a3, a4, a5, a6, 0, number);
}
