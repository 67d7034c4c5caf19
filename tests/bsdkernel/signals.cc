// Signal delivery the BSD way. The translator keeps each program's BSD
// actions and alternate stack; the Linux kernel keeps the mask (set in
// Linux numbering through PTRACE_SETSIGMASK), so that blocked signals wait
// in the kernel as they would on a BSD. At a delivery stop the translator
// writes the BSD frame on the program's stack, points the thread at the
// handler and suppresses the Linux signal.
//
// Returning from a handler: FreeBSD programs carry no trampoline (the
// kernel's lives in its shared page), so the frame's return address is an
// address no user program can have mapped; the fault at that rip is the
// sigreturn. NetBSD programs register their trampoline with each handler
// (__sigaction_sigtramp version 2); it calls setcontext with r15 = the
// ucontext.
#include <elf.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/uio.h>

#include <vector>

#include "tests/bsdkernel/frames.h"
#include "tests/bsdkernel/tracer.h"

namespace bsdk {
namespace {

// A kernel-half address: fetching from it faults with rip at it.
constexpr uint64_t kSigreturnAddress = 0xffff800000001000ull;

void Put64(std::vector<uint8_t> &b, size_t at, uint64_t v) { memcpy(&b[at], &v, 8); }
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

std::vector<uint8_t> GetXstate(pid_t tid) {
  std::vector<uint8_t> buf(4096);
  iovec io{buf.data(), buf.size()};
  if (ptrace(PTRACE_GETREGSET, tid, NT_X86_XSTATE, &io) < 0) return {};
  buf.resize(io.iov_len);
  return buf;
}

void SetXstate(pid_t tid, std::vector<uint8_t> &buf) {
  if (buf.empty()) return;
  iovec io{buf.data(), buf.size()};
  ptrace(PTRACE_SETREGSET, tid, NT_X86_XSTATE, &io);
}

bool DefaultIgnores(Personality p, int bsd_sig) {
  switch (bsd_sig) {
    case 16: case 20: case 23: case 28: case 29: return true;  // URG CHLD IO WINCH INFO
    case 32: case 33: return p == Personality::kFreeBsd;        // THR LIBRT
  }
  return false;
}

int BsdSiCode(Personality p, int linux_sig, int code) {
  bool fbsd = p == Personality::kFreeBsd;
  switch (code) {
    case SI_USER: return fbsd ? 0x10001 : 0;
    case SI_QUEUE: return fbsd ? 0x10002 : -1;
    case SI_TIMER: return fbsd ? 0x10003 : -2;
    case SI_MESGQ: return fbsd ? 0x10005 : -4;
    case SI_ASYNCIO: return fbsd ? 0x10004 : -3;
    case SI_TKILL: return fbsd ? 0x10007 : -5;  // SI_LWP
    case SI_KERNEL: return fbsd ? 0x10006 : 0;
  }
  if (fbsd && linux_sig == SIGFPE && (code == 1 || code == 2)) return 3 - code;  // INTDIV/INTOVF swap
  return code;
}

// Where the frame goes: the alternate stack if the action asks for it and
// the thread is not on it yet, else below the red zone.
uint64_t FrameTop(Thread &t, const SigAction &a, uint64_t rsp, bool *onstack) {
  bool enabled = !(t.altstack_flags & 4) && t.altstack_size != 0;
  bool on = enabled && rsp > t.altstack_sp && rsp - t.altstack_sp <= t.altstack_size;
  *onstack = on;
  if ((a.flags & 1) && enabled && !on) {
    *onstack = true;
    return t.altstack_sp + t.altstack_size;
  }
  return rsp - 128;
}

void WriteStack(std::vector<uint8_t> &b, size_t at, Thread &t, bool onstack) {
  Put64(b, at, t.altstack_sp);
  Put64(b, at + 8, t.altstack_size);
  uint32_t flags = t.altstack_flags & 4;
  if (onstack) flags |= 1;
  Put32(b, at + 16, flags);
}

}  // namespace

bool IsSigreturnFault(Thread &t, int linux_sig, const Regs &r) {
  return t.proc->personality == Personality::kFreeBsd && linux_sig == SIGSEGV && r.rip == kSigreturnAddress;
}

int DeliverSignal(Thread &t, int linux_sig, const siginfo_t &info) {
  Process &p = *t.proc;
  int sig = BsdSignal(p.personality, linux_sig);
  if (sig <= 0 || sig > 128) return 0;
  SigAction &a = p.actions[sig];
  if (a.handler == 1) return 0;
  if (a.handler == 0) return DefaultIgnores(p.personality, sig) ? 0 : linux_sig;
  Regs r;
  if (ptrace(PTRACE_GETREGS, t.tid, 0, &r) < 0) return 0;
  user_fpregs_struct fp;
  ptrace(PTRACE_GETFPREGS, t.tid, 0, &fp);
  // After ppoll, pselect or sigsuspend, PTRACE_GETSIGMASK gives the mask
  // the call will put back, so that is the one the frame saves.
  uint64_t mask = CurrentLinuxMask(t);
  uint32_t bsd_mask[4];
  BsdSigset(p.personality, mask, bsd_mask);
  bool onstack = false;
  uint64_t top = FrameTop(t, a, r.rsp, &onstack);
  int code = BsdSiCode(p.personality, linux_sig, info.si_code);
  bool fault = linux_sig == SIGSEGV || linux_sig == SIGBUS || linux_sig == SIGILL || linux_sig == SIGFPE ||
               linux_sig == SIGTRAP;
  uint64_t addr = fault ? reinterpret_cast<uint64_t>(info.si_addr) : 0;
  // SIGCHLD's status: the exit status, or the signal (in BSD numbers).
  int child_status = 0;
  if (linux_sig == SIGCHLD)
    child_status = info.si_code == CLD_EXITED ? info.si_status : BsdSignal(p.personality, info.si_status);
  uint64_t frame, uc, si;
  Regs n = r;
  if (p.personality == Personality::kFreeBsd) {
    std::vector<uint8_t> b(fbsd::kFrameSize, 0);
    frame = (top - fbsd::kFrameSize) & ~uint64_t{15};
    uc = frame + fbsd::kUcontext;
    si = frame + fbsd::kSiginfo;
    Put64(b, 0, a.handler);
    uint8_t *u = &b[fbsd::kUcontext];
    memcpy(u + fbsd::kUcSigmask, bsd_mask, 16);
    uint8_t *mc = u + fbsd::kUcMcontext;
    FreeBsdPutMcontext(r, mc);
    memcpy(mc + 0, &onstack, 1);  // mc_onstack
    uint64_t v = fbsd::kMcSize;
    memcpy(mc + fbsd::kMcLen, &v, 8);
    v = 0x10002;  // _MC_FPFMT_XMM
    memcpy(mc + fbsd::kMcFpformat, &v, 8);
    v = 0x20001;  // _MC_FPOWNED_FPU
    memcpy(mc + fbsd::kMcOwnedfp, &v, 8);
    memcpy(mc + fbsd::kMcFpstate, &fp, 512);
    memcpy(mc + 136, &addr, 8);  // mc_addr
    WriteStack(b, fbsd::kUcontext + fbsd::kUcStack, t, onstack);
    Put32(b, fbsd::kSiginfo + 0, static_cast<uint32_t>(sig));
    Put32(b, fbsd::kSiginfo + 4, static_cast<uint32_t>(info.si_errno));
    Put32(b, fbsd::kSiginfo + 8, static_cast<uint32_t>(code));
    if (!fault) {
      Put32(b, fbsd::kSiginfo + 12, static_cast<uint32_t>(info.si_pid));
      Put32(b, fbsd::kSiginfo + 16, info.si_uid);
      Put64(b, fbsd::kSiginfo + 32, reinterpret_cast<uint64_t>(info.si_ptr));
      if (linux_sig == SIGCHLD) Put32(b, fbsd::kSiginfo + 20, static_cast<uint32_t>(child_status));  // si_status
    }
    Put64(b, fbsd::kSiginfo + 24, addr);
    if (!WriteMem(t.tid, frame, b.data(), b.size()) || !Write(t.tid, frame - 8, kSigreturnAddress)) {
      // No room for the frame: the program dies of the signal, as it would.
      return SIGSEGV;
    }
    n.rsp = frame - 8;
    n.rdi = static_cast<uint64_t>(sig);
    n.rsi = (a.flags & 0x40) ? si : static_cast<uint64_t>(code);
    n.rdx = uc;
    n.rcx = addr;
  } else {
    std::vector<uint8_t> b(nbsd::kFrameSize, 0);
    frame = ((top - nbsd::kFrameSize) & ~uint64_t{15}) - 8;
    si = frame + nbsd::kSiginfo;
    uc = frame + nbsd::kUcontext;
    Put64(b, 0, a.tramp);
    Put32(b, nbsd::kSiginfo + 0, static_cast<uint32_t>(sig));
    Put32(b, nbsd::kSiginfo + 4, static_cast<uint32_t>(code));
    Put32(b, nbsd::kSiginfo + 8, static_cast<uint32_t>(info.si_errno));
    if (fault) {
      Put64(b, nbsd::kSiginfo + 16, addr);
    } else {
      Put32(b, nbsd::kSiginfo + 16, static_cast<uint32_t>(info.si_pid));
      Put32(b, nbsd::kSiginfo + 20, info.si_uid);
      Put64(b, nbsd::kSiginfo + 24, reinterpret_cast<uint64_t>(info.si_ptr));
      if (linux_sig == SIGCHLD) Put64(b, nbsd::kSiginfo + 24, static_cast<uint32_t>(child_status));  // _status
    }
    uint8_t *u = &b[nbsd::kUcontext];
    uint32_t flags = nbsd::kUcSigmaskFlag | nbsd::kUcCpu | nbsd::kUcFpu | nbsd::kUcTlsbaseFlag |
                     (onstack ? nbsd::kUcSetStack : nbsd::kUcClrStack);
    memcpy(u + nbsd::kUcFlags, &flags, 4);
    memcpy(u + nbsd::kUcSigmask, bsd_mask, 16);
    WriteStack(b, nbsd::kUcontext + nbsd::kUcStack, t, onstack);
    NetBsdPutGregs(r, u + nbsd::kUcGregs);
    memcpy(u + nbsd::kUcTlsbase, &r.fs_base, 8);
    memcpy(u + nbsd::kUcFpregs, &fp, 512);
    if (!WriteMem(t.tid, frame, b.data(), b.size())) return SIGSEGV;
    n.rsp = frame;
    n.rdi = static_cast<uint64_t>(sig);
    n.rsi = si;
    n.rdx = uc;
    n.r15 = uc;
  }
  t.saved_fp.push_back(Thread::Saved{uc, GetXstate(t.tid)});
  if (t.saved_fp.size() > 64) t.saved_fp.erase(t.saved_fp.begin());
  n.rip = a.handler;
  n.rax = 0;
  n.eflags &= ~uint64_t{0x100 | 0x400 | 0x40000};  // TF DF AC
  n.orig_rax = static_cast<uint64_t>(-1);
  ptrace(PTRACE_SETREGS, t.tid, 0, &n);
  uint64_t handler_mask = mask | LinuxSigset(p.personality, a.mask);
  if (!(a.flags & 0x10)) handler_mask |= uint64_t{1} << (linux_sig - 1);
  SetLinuxMask(t, handler_mask);
  if (a.flags & 0x4) a = SigAction{};  // SA_RESETHAND
  return 0;
}

// The FPU state saved when this ucontext's frame was written, if any.
static void RestoreFp(Thread &t, uint64_t ucontext, const uint8_t *fxsave) {
  while (!t.saved_fp.empty()) {
    Thread::Saved s = std::move(t.saved_fp.back());
    t.saved_fp.pop_back();
    if (s.ucontext != ucontext) continue;
    SetXstate(t.tid, s.xstate);
    break;
  }
  if (fxsave) {
    user_fpregs_struct fp;
    memcpy(&fp, fxsave, 512);
    ptrace(PTRACE_SETFPREGS, t.tid, 0, &fp);
  }
}

void FreeBsdSigreturn(Thread &t, uint64_t ucontext, Regs *r) {
  std::vector<uint8_t> u(fbsd::kUcontextSize);
  if (!ReadMem(t.tid, ucontext, u.data(), u.size())) {
    Log("%d: sigreturn from an unreadable ucontext", t.tid);
    return;
  }
  const uint8_t *mc = &u[fbsd::kUcMcontext];
  FreeBsdGetMcontext(mc, r);
  r->orig_rax = static_cast<uint64_t>(-1);
  uint32_t mask[4];
  memcpy(mask, &u[fbsd::kUcSigmask], 16);
  SetLinuxMask(t, LinuxSigset(t.proc->personality, mask));
  uint64_t owned;
  memcpy(&owned, mc + fbsd::kMcOwnedfp, 8);
  RestoreFp(t, ucontext, owned ? mc + fbsd::kMcFpstate : nullptr);
}

bool NetBsdSetcontext(Thread &t, uint64_t ucontext, Regs *r) {
  std::vector<uint8_t> u(nbsd::kUcontextSize);
  if (!ReadMem(t.tid, ucontext, u.data(), u.size())) return false;
  uint32_t flags;
  memcpy(&flags, &u[nbsd::kUcFlags], 4);
  if (flags & nbsd::kUcCpu) NetBsdGetGregs(&u[nbsd::kUcGregs], r);
  if (flags & nbsd::kUcTlsbaseFlag) memcpy(&r->fs_base, &u[nbsd::kUcTlsbase], 8);
  if (flags & nbsd::kUcSigmaskFlag) {
    uint32_t mask[4];
    memcpy(mask, &u[nbsd::kUcSigmask], 16);
    SetLinuxMask(t, LinuxSigset(t.proc->personality, mask));
  }
  RestoreFp(t, ucontext, (flags & nbsd::kUcFpu) ? &u[nbsd::kUcFpregs] : nullptr);
  return true;
}

}  // namespace bsdk
