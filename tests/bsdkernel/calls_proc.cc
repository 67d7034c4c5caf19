// Processes, threads, time and limits. Thread creation becomes a Linux
// clone whose child the tracer points at the BSD start function at its
// first stop; FreeBSD's _umtx_op and NetBSD's park/unpark become futexes
// (the NetBSD unpark token lives in the thread's scratch slot).
#include <errno.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>

#include "tests/bsdkernel/calls.h"
#include "tests/bsdkernel/frames.h"

namespace bsdk {
namespace {

constexpr uint64_t kThreadClone = 0x100 | 0x200 | 0x400 | 0x800 | 0x10000 | 0x40000;  // VM FS FILES SIGHAND THREAD SYSVSEM
constexpr uint64_t kCloneSettls = 0x80000;
constexpr uint64_t kFutexWait = 0, kFutexWake = 1, kFutexWaitBitset = 9, kFutexPrivate = 128,
                   kFutexClockRealtime = 256;
constexpr uint64_t kArchSetFs = 0x1002, kArchGetFs = 0x1003;
constexpr uint64_t kRlimInfinityBsd = 0x7fffffffffffffffull;

// The BSD call answers 0 where the Linux one counts something.
Call ZeroOnSuccess(Call c) {
  c.post = [](Thread &, int64_t ret) -> int64_t { return ret < 0 ? ret : 0; };
  return c;
}

// BSD RLIMIT_ numbers 0..10 to Linux; -1 where Linux has none (SBSIZE).
const int kLinuxRlimit[11] = {0, 1, 2, 3, 4, 5, 8, 6, 7, -1, 9};

Call Getrlimit(const Args &a) {
  if (a[0] > 10 || kLinuxRlimit[a[0]] < 0) return Error(EINVAL);
  Call c = Linux(SYS_getrlimit, static_cast<uint64_t>(kLinuxRlimit[a[0]]), a[1]);
  uint64_t user = a[1];
  c.post = [user](Thread &t, int64_t ret) -> int64_t {
    if (ret != 0) return ret;
    uint64_t lim[2];
    if (!ReadMem(t.tid, user, lim, sizeof lim)) return -EFAULT;
    for (uint64_t &v : lim)
      if (v == ~uint64_t{0}) v = kRlimInfinityBsd;
    return WriteMem(t.tid, user, lim, sizeof lim) ? 0 : -EFAULT;
  };
  return c;
}

Call Setrlimit(Thread &t, const Args &a) {
  if (a[0] > 10 || kLinuxRlimit[a[0]] < 0) return Error(EINVAL);
  uint64_t lim[2];
  if (!ReadMem(t.tid, a[1], lim, sizeof lim)) return Error(EFAULT);
  for (uint64_t &v : lim)
    if (v >= kRlimInfinityBsd) v = ~uint64_t{0};
  uint64_t buf = SlotBuffer(t);
  if (!WriteMem(t.tid, buf, lim, sizeof lim)) return Error(EFAULT);
  return Linux(SYS_setrlimit, static_cast<uint64_t>(kLinuxRlimit[a[0]]), buf);
}

// FreeBSD thr_new(struct thr_param *, int): start_func 0, arg 8,
// stack_base 16, stack_size 24, tls_base 32, tls_size 40, child_tid 48,
// parent_tid 56, flags 64, rtp 72. The new thread starts at start_func(arg)
// on the stack's top, less a return address's room (cpu_set_upcall).
Call ThrNew(Thread &t, const Regs &r, const Args &a) {
  uint64_t p[8];
  if (!ReadMem(t.tid, a[0], p, sizeof p)) return Error(EFAULT);
  uint64_t top = ((p[2] + p[3]) & ~uint64_t{15}) - 8;
  Call c = Linux(SYS_clone, kThreadClone | kCloneSettls, top, 0, 0, p[4]);
  c.makes_child = true;
  c.child.set_regs = true;
  c.child.regs = r;
  c.child.regs.rip = p[0];
  c.child.regs.rdi = p[1];
  c.child.regs.rsp = top;
  c.child.regs.fs_base = p[4];
  c.child.regs.rax = 0;
  c.child.regs.eflags &= ~uint64_t{1};
  if (p[6]) c.child.tid_addrs.push_back({p[6], 8});
  if (p[7]) c.child.tid_addrs.push_back({p[7], 8});
  return ZeroOnSuccess(c);
}

// NetBSD _lwp_create(ucontext_t *, flags, lwpid_t *): the new LWP takes
// its registers (and mask, and TLS base) from the ucontext.
Call LwpCreate(Thread &t, const Regs &r, const Args &a) {
  std::vector<uint8_t> u(nbsd::kUcontextSize);
  if (!ReadMem(t.tid, a[0], u.data(), u.size())) return Error(EFAULT);
  uint32_t flags;
  memcpy(&flags, &u[nbsd::kUcFlags], 4);
  Regs n = r;
  if (flags & nbsd::kUcCpu) NetBsdGetGregs(&u[nbsd::kUcGregs], &n);
  if (flags & nbsd::kUcTlsbaseFlag) memcpy(&n.fs_base, &u[nbsd::kUcTlsbase], 8);
  Call c = Linux(SYS_clone, kThreadClone, n.rsp, 0, 0, 0);
  c.makes_child = true;
  c.child.set_regs = true;
  c.child.regs = n;
  if (flags & nbsd::kUcSigmaskFlag) {
    uint32_t mask[4];
    memcpy(mask, &u[nbsd::kUcSigmask], 16);
    c.child.set_mask = true;
    c.child.linux_mask = LinuxSigset(t.proc->personality, mask);
  }
  if (a[2]) c.child.tid_addrs.push_back({a[2], 4});
  return ZeroOnSuccess(c);
}

// NetBSD getcontext: the registers as they will be after the call.
Call Getcontext(Thread &t, const Regs &r, const Args &a) {
  std::vector<uint8_t> u(nbsd::kUcontextSize, 0);
  uint32_t flags = nbsd::kUcSigmaskFlag | nbsd::kUcCpu | nbsd::kUcFpu | nbsd::kUcTlsbaseFlag;
  memcpy(&u[nbsd::kUcFlags], &flags, 4);
  uint32_t mask[4];
  BsdSigset(t.proc->personality, CurrentLinuxMask(t), mask);
  memcpy(&u[nbsd::kUcSigmask], mask, 16);
  uint32_t ss_flags = t.altstack_flags;
  memcpy(&u[nbsd::kUcStack], &t.altstack_sp, 8);
  memcpy(&u[nbsd::kUcStack + 8], &t.altstack_size, 8);
  memcpy(&u[nbsd::kUcStack + 16], &ss_flags, 4);
  Regs after = r;
  after.rax = 0;
  after.eflags &= ~uint64_t{1};
  NetBsdPutGregs(after, &u[nbsd::kUcGregs]);
  memcpy(&u[nbsd::kUcTlsbase], &r.fs_base, 8);
  user_fpregs_struct fp;
  ptrace(PTRACE_GETFPREGS, t.tid, 0, &fp);
  memcpy(&u[nbsd::kUcFpregs], &fp, 512);
  return WriteMem(t.tid, a[0], u.data(), u.size()) ? Value(0) : Error(EFAULT);
}

// _umtx_op(obj, op, val, uaddr, uaddr2). Go uses WAIT_UINT_PRIVATE with a
// struct _umtx_time {timespec; uint32 flags; uint32 clockid} (its size
// in uaddr) and WAKE_PRIVATE; a changed value is success, not EAGAIN.
Call UmtxOp(Thread &t, const Args &a) {
  uint64_t obj = a[0], op = a[1], val = a[2];
  uint64_t priv = 0;
  switch (op) {
    case 3: return ZeroOnSuccess(Linux(SYS_futex, obj, kFutexWake, val));
    case 16: return ZeroOnSuccess(Linux(SYS_futex, obj, kFutexWake | kFutexPrivate, val));
    case 15: priv = kFutexPrivate; [[fallthrough]];
    case 11: case 2: break;
    default: return Error(EINVAL);
  }
  if (op == 2) {
    // UMTX_OP_WAIT compares a long: the high half first, then wait on the
    // low half as a futex.
    uint64_t now;
    if (!Read(t.tid, obj, &now)) return Error(EFAULT);
    if ((now >> 32) != (val >> 32)) return Value(0);
  }
  uint64_t futex_op = kFutexWait | priv, timeout = 0, bitset = 0;
  if (a[4]) {
    timeout = a[4];
    if (a[3] > 16) {
      uint32_t tf[2];
      if (!ReadMem(t.tid, a[4] + 16, tf, sizeof tf)) return Error(EFAULT);
      if (tf[0] & 1) {  // UMTX_ABSTIME
        futex_op = kFutexWaitBitset | priv | (tf[1] == 0 ? kFutexClockRealtime : 0);
        bitset = 0xffffffff;
      }
    }
  }
  Call c = Linux(SYS_futex, obj, futex_op, val & 0xffffffff, timeout, 0, bitset);
  c.eintr_on_restart = timeout != 0;
  c.post = [](Thread &, int64_t ret) -> int64_t { return ret == -EAGAIN ? 0 : ret; };
  return c;
}

// ___lwp_park60(clock_id, flags, ts, unpark, hint, unparkhint).
Call LwpPark(Thread &t, const Args &a) {
  uint64_t token = SlotToken(*t.proc, t);
  if (a[3]) {
    Thread *other = FindThread(static_cast<pid_t>(a[3]));
    if (other && other->tgid == t.tgid) Write(t.tid, SlotToken(*t.proc, *other), uint32_t{1});
  }
  uint32_t now = 0;
  if (!Read(t.tid, token, &now)) return Error(EFAULT);
  if (now) {
    Write(t.tid, token, uint32_t{0});
    return Error(EALREADY);
  }
  uint64_t op = kFutexWait | kFutexPrivate, bitset = 0;
  if (a[2] && (a[1] & 1)) {  // TIMER_ABSTIME
    op = kFutexWaitBitset | kFutexPrivate | (a[0] == 0 ? kFutexClockRealtime : 0);
    bitset = 0xffffffff;
  }
  Call c = Linux(SYS_futex, token, op, 0, a[2], 0, bitset);
  c.eintr_on_restart = a[2] != 0;
  c.post = [token](Thread &th, int64_t ret) -> int64_t {
    uint32_t v = 0;
    Read(th.tid, token, &v);
    if (v) {
      Write(th.tid, token, uint32_t{0});
      return 0;
    }
    if (ret == -ETIMEDOUT || ret == -EINTR) return ret;
    return 0;
  };
  return c;
}

Call LwpUnpark(Thread &t, const Args &a) {
  Thread *other = FindThread(static_cast<pid_t>(a[0]));
  if (!other || other->tgid != t.tgid) return Error(ESRCH);
  uint64_t token = SlotToken(*t.proc, *other);
  if (!Write(t.tid, token, uint32_t{1})) return Error(EFAULT);
  Call c = Linux(SYS_futex, token, kFutexWake | kFutexPrivate, 1);
  return ZeroOnSuccess(c);
}

Call Wait4(const Args &a) {
  Call c = Linux(SYS_wait4, a[0], a[1], static_cast<uint64_t>(LinuxWaitOptions(a.Int(2))), a[3]);
  uint64_t status = a[1];
  c.post = [status](Thread &t, int64_t ret) -> int64_t {
    if (ret <= 0 || !status) return ret;
    int32_t s;
    if (!Read(t.tid, status, &s)) return -EFAULT;
    s = BsdWaitStatus(t.proc->personality, s);
    return Write(t.tid, status, s) ? ret : -EFAULT;
  };
  return c;
}

Call Signal(Thread &t, long nr, uint64_t pid, uint64_t tid, int bsd_sig, bool has_tid) {
  int sig = bsd_sig == 0 ? 0 : LinuxSignal(t.proc->personality, bsd_sig);
  if (bsd_sig != 0 && sig == 0) return Error(EINVAL);
  if (has_tid) return Linux(nr, pid, tid, static_cast<uint64_t>(sig));
  return Linux(nr, pid, static_cast<uint64_t>(sig));
}

Call Clock(Thread &t, long nr, const Args &a) {
  int clock = LinuxClock(t.proc->personality, a.Int(0));
  if (clock < 0) return Error(EINVAL);
  return Linux(nr, static_cast<uint64_t>(clock), a[1]);
}

// clock_nanosleep(clock, flags, rqtp, rmtp): both BSDs answer as the
// POSIX function does, the error number as the call's value with the
// carry clear (FreeBSD's kern_posix_error, NetBSD's *retval = error), so
// that their libc's stub can hand it on. TIMER_ABSTIME is 1 on all three.
Call ClockNanosleep(Thread &t, const Args &a) {
  Personality p = t.proc->personality;
  int clock = LinuxClock(p, a.Int(0));
  if (clock < 0) return Value(BsdErrno(p, EINVAL));
  Call c = Linux(SYS_clock_nanosleep, static_cast<uint64_t>(clock), a[1] & 1, a[2], a[3]);
  c.eintr_on_restart = true;
  c.post = [](Thread &th, int64_t ret) -> int64_t {
    return ret < 0 ? BsdErrno(th.proc->personality, static_cast<int>(-ret)) : ret;
  };
  return c;
}

}  // namespace

bool ProcessCall(Op op, Thread &t, const Regs &r, const Args &a, Call *c) {
  switch (op) {
    case Op::kExit: *c = Linux(SYS_exit_group, a[0]); break;
    case Op::kFork:
    case Op::kVfork:
      *c = Linux(op == Op::kFork ? SYS_fork : SYS_vfork);
      c->makes_child = true;
      c->set_rdx = true;  // the parent sees rdx 0, the child 1
      c->rdx = 0;
      break;
    case Op::kExecve: *c = Linux(SYS_execve, a[0], a[1], a[2]); break;
    case Op::kWait4: *c = Wait4(a); break;
    case Op::kKill: *c = Signal(t, SYS_kill, a[0], 0, a.Int(1), false); break;
    case Op::kThrKill: *c = Signal(t, SYS_tgkill, static_cast<uint64_t>(t.tgid), a[0], a.Int(1), true); break;
    case Op::kLwpKill: *c = Signal(t, SYS_tgkill, static_cast<uint64_t>(t.tgid), a[0], a.Int(1), true); break;
    case Op::kThrKill2: *c = Signal(t, SYS_tgkill, a[0], a[1], a.Int(2), true); break;
    case Op::kGetpid: *c = Value(t.tgid); break;
    case Op::kGetppid: *c = Linux(SYS_getppid); break;
    case Op::kGetuid: *c = Linux(SYS_getuid); break;
    case Op::kGeteuid: *c = Linux(SYS_geteuid); break;
    case Op::kGetgid: *c = Linux(SYS_getgid); break;
    case Op::kGetegid: *c = Linux(SYS_getegid); break;
    case Op::kIssetugid: *c = Value(0); break;
    case Op::kSetsid: *c = Linux(SYS_setsid); break;
    case Op::kGetrlimit: *c = Getrlimit(a); break;
    case Op::kSetrlimit: *c = Setrlimit(t, a); break;
    case Op::kSysctl: *c = Sysctl(t, a); break;
    case Op::kSysarch:
      // AMD64_GET_FSBASE 128, AMD64_SET_FSBASE 129 (machine/sysarch.h).
      if (a[0] == 129) {
        uint64_t base;
        *c = Read(t.tid, a[1], &base) ? Linux(SYS_arch_prctl, kArchSetFs, base) : Error(EFAULT);
      } else if (a[0] == 128) {
        *c = Linux(SYS_arch_prctl, kArchGetFs, a[1]);
      } else {
        *c = Error(EINVAL);
      }
      break;
    case Op::kLwpSetprivate: *c = Linux(SYS_arch_prctl, kArchSetFs, a[0]); break;
    case Op::kLwpGetprivate: *c = Value(static_cast<int64_t>(r.fs_base)); break;
    case Op::kSchedYield: *c = Linux(SYS_sched_yield); break;
    case Op::kCpusetGetaffinity:
      // (level, which, id, setsize, mask): the calling process's CPUs.
      *c = ZeroOnSuccess(Linux(SYS_sched_getaffinity, 0, a[3], a[4]));
      break;
    case Op::kClockGettime: *c = Clock(t, SYS_clock_gettime, a); break;
    case Op::kClockGetres: *c = Clock(t, SYS_clock_getres, a); break;
    case Op::kGettimeofday: *c = Linux(SYS_gettimeofday, a[0], a[1]); break;
    case Op::kNanosleep:
      *c = Linux(SYS_nanosleep, a[0], a[1]);
      c->eintr_on_restart = true;
      break;
    case Op::kClockNanosleep: *c = ClockNanosleep(t, a); break;
    case Op::kGetrandom: *c = Linux(SYS_getrandom, a[0], a[1], a[2] & 3); break;
    case Op::kThrNew: *c = ThrNew(t, r, a); break;
    case Op::kLwpCreate: *c = LwpCreate(t, r, a); break;
    case Op::kThrSelf: *c = Write(t.tid, a[0], static_cast<uint64_t>(t.tid)) ? Value(0) : Error(EFAULT); break;
    case Op::kLwpSelf: *c = Value(t.tid); break;
    case Op::kThrExit:
      // thr_exit(2): a non-zero value at *state, then UMTX_OP_WAKE on it
      // (shared; private waiters too, here). The last thread cannot go.
      if (ThreadCount(t.tgid) <= 1) {
        *c = Value(0);
        break;
      }
      *c = Linux(SYS_exit, 0);
      if (a[0]) {
        Write(t.tid, a[0], uint32_t{1});
        for (uint64_t wake_op : {kFutexWake, kFutexWake | kFutexPrivate}) {
          Step wake;
          wake.nr = SYS_futex;
          wake.a[0] = a[0];
          wake.a[1] = wake_op;
          wake.a[2] = 0x7fffffff;
          c->steps.push_back(wake);
        }
      }
      break;
    case Op::kLwpExit: *c = Linux(SYS_exit, 0); break;
    case Op::kUmtxOp: *c = UmtxOp(t, a); break;
    case Op::kLwpPark: *c = LwpPark(t, a); break;
    case Op::kLwpUnpark: *c = LwpUnpark(t, a); break;
    case Op::kGetcontext: *c = Getcontext(t, r, a); break;
    default: return false;
  }
  return true;
}

}  // namespace bsdk
