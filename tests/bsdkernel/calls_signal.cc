// sigaction, sigprocmask, sigaltstack and the two ways back from a
// handler. The actions live in the translator (see signals.cc); the mask
// lives in the Linux kernel, in Linux numbering.
//
// struct sigaction: FreeBSD handler 0, sa_flags 8, sa_mask 12 (16 bytes);
// NetBSD handler 0, sa_mask 8, sa_flags 24; both 32 bytes (bsd-abi.md
// section 4; Go's runtime lays them out the same, and the esbuild runs
// install their handlers through them). stack_t: ss_sp 0, ss_size 8,
// ss_flags 16; SS_ONSTACK 1, SS_DISABLE 4.
#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <string.h>

#include "tests/bsdkernel/calls.h"

namespace bsdk {
namespace {

struct ActionLayout {
  size_t flags, mask;
};

ActionLayout Layout(Personality p) {
  if (p == Personality::kNetBsd) return {24, 8};
  return {8, 12};
}

Call Sigaction(Thread &t, const Args &a) {
  Personality p = t.proc->personality;
  int sig = a.Int(0);
  if (sig < 1 || sig > 128) return Error(EINVAL);
  ActionLayout l = Layout(p);
  SigAction &cur = t.proc->actions[sig];
  if (a[2]) {
    uint8_t b[32] = {};
    memcpy(b, &cur.handler, 8);
    memcpy(b + l.flags, &cur.flags, 4);
    memcpy(b + l.mask, cur.mask, 16);
    if (!WriteMem(t.tid, a[2], b, sizeof b)) return Error(EFAULT);
  }
  if (!a[1]) return Value(0);
  if (sig == 9 || sig == 17) return Error(EINVAL);  // SIGKILL, SIGSTOP
  uint8_t b[32];
  if (!ReadMem(t.tid, a[1], b, sizeof b)) return Error(EFAULT);
  SigAction n;
  memcpy(&n.handler, b, 8);
  memcpy(&n.flags, b + l.flags, 4);
  memcpy(n.mask, b + l.mask, 16);
  if (p == Personality::kNetBsd) {
    // __sigaction_sigtramp(sig, act, oact, tramp, vers): version 2 is the
    // siginfo trampoline this translator's frames are built for.
    if (n.handler > 1 && a[4] != 2) return Error(EINVAL);
    n.tramp = a[3];
  }
  cur = n;
  // The Linux disposition follows: ignored where the program ignores the
  // signal, else the default, since the handlers run from this
  // translator's signal stops, which a traced process gets for every
  // signal. So a Linux program that the BSD one executes starts as a BSD
  // kernel leaves it: caught signals at their default (a shell's
  // background job begins with SIGINT ignored), ignored ones ignored.
  int lsig = LinuxSignal(p, sig);
  if (lsig <= 0 || lsig == SIGKILL || lsig == SIGSTOP) return Value(0);
  struct {
    uint64_t handler, flags, restorer, mask;
  } linux_action = {n.handler == 1 ? uint64_t{1} : uint64_t{0}, 0, 0, 0};
  uint64_t buf = SlotBuffer(t);
  if (!Write(t.tid, buf, linux_action)) return Value(0);
  Call c = Linux(SYS_rt_sigaction, static_cast<uint64_t>(lsig), buf, 0, 8);
  c.post = [](Thread &, int64_t) -> int64_t { return 0; };
  return c;
}

Call Sigprocmask(Thread &t, const Args &a) {
  Personality p = t.proc->personality;
  uint64_t old = CurrentLinuxMask(t);
  if (a[1]) {
    uint32_t set[4];
    if (!ReadMem(t.tid, a[1], set, sizeof set)) return Error(EFAULT);
    uint64_t lx = LinuxSigset(p, set);
    uint64_t n;
    switch (a.Int(0)) {
      case 1: n = old | lx; break;   // SIG_BLOCK
      case 2: n = old & ~lx; break;  // SIG_UNBLOCK
      case 3: n = lx; break;         // SIG_SETMASK
      default: return Error(EINVAL);
    }
    SetLinuxMask(t, n);
  }
  if (a[2]) {
    uint32_t set[4];
    BsdSigset(p, old, set);
    if (!WriteMem(t.tid, a[2], set, sizeof set)) return Error(EFAULT);
  }
  return Value(0);
}

Call Sigaltstack(Thread &t, const Regs &r, const Args &a) {
  bool on = !(t.altstack_flags & 4) && r.rsp > t.altstack_sp && r.rsp - t.altstack_sp <= t.altstack_size;
  if (a[1]) {
    uint8_t b[24] = {};
    memcpy(b, &t.altstack_sp, 8);
    memcpy(b + 8, &t.altstack_size, 8);
    uint32_t flags = (t.altstack_flags & 4) | (on ? 1 : 0);
    memcpy(b + 16, &flags, 4);
    if (!WriteMem(t.tid, a[1], b, sizeof b)) return Error(EFAULT);
  }
  if (a[0]) {
    uint8_t b[24];
    if (!ReadMem(t.tid, a[0], b, sizeof b)) return Error(EFAULT);
    if (on) return Error(EPERM);
    uint32_t flags;
    memcpy(&flags, b + 16, 4);
    if (flags & ~uint32_t{4}) return Error(EINVAL);
    memcpy(&t.altstack_sp, b, 8);
    memcpy(&t.altstack_size, b + 8, 8);
    t.altstack_flags = flags;
  }
  return Value(0);
}

}  // namespace

bool SignalCall(Op op, Thread &t, const Regs &r, const Args &a, Call *c) {
  switch (op) {
    case Op::kSigaction: *c = Sigaction(t, a); break;
    case Op::kSigprocmask: *c = Sigprocmask(t, a); break;
    case Op::kSigaltstack: *c = Sigaltstack(t, r, a); break;
    case Op::kSigsuspend: {
      uint32_t set[4];
      if (!ReadMem(t.tid, a[0], set, sizeof set)) {
        *c = Error(EFAULT);
        break;
      }
      uint64_t buf = SlotBuffer(t);
      if (!Write(t.tid, buf, LinuxSigset(t.proc->personality, set))) {
        *c = Error(EFAULT);
        break;
      }
      *c = Linux(SYS_rt_sigsuspend, buf, 8);
      c->eintr_on_restart = true;  // it always ends with EINTR
      break;
    }
    case Op::kSigreturn:
      *c = Value(0);
      c->replace_regs = true;
      c->regs = r;
      FreeBsdSigreturn(t, a[0], &c->regs);
      break;
    case Op::kSetcontext:
      *c = Value(0);
      c->replace_regs = true;
      c->regs = r;
      if (!NetBsdSetcontext(t, a[0], &c->regs)) *c = Error(EFAULT);
      break;
    default: return false;
  }
  return true;
}

}  // namespace bsdk
