// Waiting and time. poll's events are the same bits on every host; clock
// ids and sigsets are converted. On Linux clock_gettime goes through the
// vDSO, as the C library's does, so that reading the time costs no system
// call. macOS has neither clock_gettime, nanosleep nor ppoll as system
// calls (its C library reads the time from a shared page): gettimeofday,
// select and poll with sigprocmask stand in, to microseconds, and with
// the window between the mask and the wait that ppoll exists to close.
#include <errno.h>
#include <sys/select.h>

#include "sys/call.h"
#include "sys/calls.h"
#include "sys/convert.h"
#include "sys/vdso.h"

namespace {

long L(const void* p) { return reinterpret_cast<long>(p); }

bool OnMacos() { return g_sys_host == static_cast<int>(SysHost::kMacos); }

constexpr long kNsPerSec = 1000000000;

// macOS: gettimeofday(tv, tz, mach_time). Older kernels hand the time
// back in rax (seconds) and rdx (microseconds) and leave tv alone; newer
// ones write tv and return 0 (xnu's gettimeofday; one source).
long MacosTime(struct timespec* ts) {
  struct timeval tv = {0, 0};
  long usec = 0;
  long rc = SysCallPair(kSysGettimeofday, L(&tv), 0, 0, &usec);
  if (rc < 0) return rc;
  if (rc > 0) {
    tv.tv_sec = rc;
    tv.tv_usec = usec;
  }
  ts->tv_sec = tv.tv_sec;
  ts->tv_nsec = tv.tv_usec * 1000;
  return 0;
}

// macOS: select with no descriptors sleeps for its timeout.
long MacosSleep(const struct timespec* req) {
  struct timeval tv;
  tv.tv_sec = req->tv_sec;
  tv.tv_usec = (req->tv_nsec + 999) / 1000;
  return SysCall(kSysNanosleep, 0, 0, 0, 0, L(&tv));
}

bool ValidTime(const struct timespec* t) {
  return t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < kNsPerSec;
}

}  // namespace

long SysPoll(struct pollfd* fds, nfds_t n, int timeout_ms) {
  return SysCall(kSysPoll, L(fds), static_cast<long>(n), timeout_ms);
}

long SysPpoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
  // The kernels may write the time left into the timeout: a copy keeps
  // the caller's as it was.
  struct timespec left;
  if (timeout) left = *timeout;
  long ts = timeout ? L(&left) : 0;
  if (OnLinux()) return SysCall(kSysPpoll, L(fds), static_cast<long>(n), ts, L(mask), 8);
  const SysTable& t = HostTable();
  alignas(8) unsigned char host[16];
  if (mask) SigsetToHost(t, mask, host);
  if (!OnMacos()) return SysCall(kSysPpoll, L(fds), static_cast<long>(n), ts, mask ? L(host) : 0);
  sigset_t old;
  if (timeout && !ValidTime(timeout)) return -EINVAL;
  if (mask) {
    long rc = SysSigprocmask(SIG_SETMASK, mask, &old);
    if (rc < 0) return rc;
  }
  long ms = -1;
  if (timeout) ms = timeout->tv_sec * 1000 + (timeout->tv_nsec + 999999) / 1000000;
  if (ms > 0x7fffffff) ms = 0x7fffffff;
  long rc = SysPoll(fds, n, static_cast<int>(ms));
  if (mask) SysSigprocmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

long SysNanosleep(const struct timespec* req, struct timespec* rem) {
  if (OnMacos()) return ValidTime(req) ? MacosSleep(req) : -EINVAL;
  return SysCall(kSysNanosleep, L(req), L(rem));
}

long SysClockGettime(clockid_t clock, struct timespec* ts) {
  if (OnLinux()) {
    if (g_sys_vdso_clock_gettime) return g_sys_vdso_clock_gettime(clock, ts);
    return SysCall(kSysClockGettime, clock, L(ts));
  }
  const SysTable& t = HostTable();
  long host = ToHost(t.clocks, clock, -1);
  if (host < 0) return -EINVAL;
  if (OnMacos()) return MacosTime(ts);
  return SysCall(kSysClockGettime, host, L(ts));
}

// OpenBSD and macOS have no clock_nanosleep, nor FreeBSD before 11.1: a
// deadline becomes the time left until it, on the same clock, and
// nanosleep waits that long.
long SysClockNanosleep(clockid_t clock, int flags, const struct timespec* req,
                       struct timespec* rem) {
  if (OnLinux()) return SysCall(kSysClockNanosleep, clock, flags, L(req), L(rem));
  const SysTable& t = HostTable();
  long host = ToHost(t.clocks, clock, -1);
  if (host < 0 || (flags & ~TIMER_ABSTIME)) return -EINVAL;
  if (HostNumber(t, kSysClockNanosleep) >= 0) {
    // The kernels give this POSIX function's error number as the call's
    // value, the carry flag clear; only a missing call fails the usual way.
    long rc = SysCall(kSysClockNanosleep, host, flags ? HostConstant(t, "TIMER_ABSTIME", 1) : 0,
                      L(req), L(rem));
    if (rc > 0) return -ErrnoToContract(t, static_cast<int>(rc));
    if (rc != -ENOSYS) return rc;
  }
  if (!ValidTime(req)) return -EINVAL;
  if (!(flags & TIMER_ABSTIME)) return SysNanosleep(req, rem);
  struct timespec now = {0, 0};
  long rc = SysClockGettime(clock, &now);
  if (rc < 0) return rc;
  struct timespec wait = {req->tv_sec - now.tv_sec, req->tv_nsec - now.tv_nsec};
  if (wait.tv_nsec < 0) wait.tv_nsec += kNsPerSec, --wait.tv_sec;
  if (wait.tv_sec < 0) return 0;
  return SysNanosleep(&wait, nullptr);
}
