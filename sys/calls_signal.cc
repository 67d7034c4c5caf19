// Signals. On Linux the program's handler goes to the kernel as it is,
// with our rt_sigreturn as its restorer (x86-64 Linux insists on one). On
// the other hosts the kernel calls SysSignalDispatch, which turns the
// host's signal number into the contract's and calls the program's
// handler from g_sys_handlers: the handler sees the numbers it was
// written with. The handler returns through the host's way: FreeBSD's and
// OpenBSD's kernels supply the return code themselves, NetBSD wants a
// trampoline with every handler (__sigaction_sigtramp, version 2), macOS
// one in the new action (sa_tramp), which also calls the handler
// (raw_x86_64.S).
#include <errno.h>

#include "sys/call.h"
#include "sys/calls.h"
#include "sys/convert.h"

namespace {

long L(const void* p) { return reinterpret_cast<long>(p); }

constexpr int kMaxSignal = 64;
constexpr long kSigDfl = 0, kSigIgn = 1;
constexpr int kNetbsdTrampolineVersion = 2;

// What the program asked for, by the contract's signal number: its
// handler and flags and the first 64 bits of its mask, to give back as
// the old action.
struct Handler {
  void* fn;
  int flags;
  unsigned long mask;
};
Handler g_sys_handlers[kMaxSignal + 1];

void Put(unsigned char* p, int at, unsigned long v, int width) {
  __builtin_memcpy(p + at, &v, static_cast<size_t>(width));
}

unsigned long Get(const unsigned char* p, int at, int width) {
  unsigned long v = 0;
  __builtin_memcpy(&v, p + at, static_cast<size_t>(width));
  return v;
}

}  // namespace

extern "C" {

void SysSignalDispatch(int host_sig, void* host_info, void* context);

// The one handler the BSDs and macOS call (with SA_SIGINFO's three
// arguments, always asked for). For an SA_SIGINFO handler the siginfo is
// rebuilt in the contract's layout with what means the same everywhere:
// the number, and the sender's pid and uid (FreeBSD and macOS keep them
// at 12 and 16, NetBSD and OpenBSD at 16 and 20). si_code is left 0.
void SysSignalDispatch(int host_sig, void* host_info, void* context) {
  const SysTable& t = HostTable();
  int sig = SignalToContract(t, host_sig);
  if (sig <= 0 || sig > kMaxSignal) return;
  const Handler& h = g_sys_handlers[sig];
  if (!(h.flags & SA_SIGINFO)) {
    reinterpret_cast<void (*)(int)>(h.fn)(sig);
    return;
  }
  siginfo_t si;
  __builtin_memset(&si, 0, sizeof si);
  si.si_signo = sig;
  if (host_info) {
    const unsigned char* hi = static_cast<const unsigned char*>(host_info);
    bool late = t.host == SysHost::kNetbsd || t.host == SysHost::kOpenbsd;
    si.si_pid = static_cast<pid_t>(Get(hi, late ? 16 : 12, 4));
    si.si_uid = static_cast<uid_t>(Get(hi, late ? 20 : 16, 4));
  }
  reinterpret_cast<void (*)(int, siginfo_t*, void*)>(h.fn)(sig, &si, context);
}

}  // extern "C"

namespace {

long LinuxSigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  } k, ko;
  if (act) {
    k.handler = reinterpret_cast<void*>(act->sa_handler);
    // The kernel's flag that sa_restorer is given (the Linux table's).
    long restorer = HostConstant(HostTable(), "SA_RESTORER", 0);
    k.flags = static_cast<unsigned int>(act->sa_flags) | static_cast<unsigned long>(restorer);
    k.restorer = reinterpret_cast<void*>(SysLinuxRestorer);
    __builtin_memcpy(&k.mask, &act->sa_mask, 8);
  }
  long rc = SysCall(kSysSigaction, sig, act ? L(&k) : 0, old ? L(&ko) : 0, 8);
  if (rc == 0 && old) {
    __builtin_memset(old, 0, sizeof *old);
    old->sa_handler = reinterpret_cast<__sighandler_t>(ko.handler);
    old->sa_flags = static_cast<int>(ko.flags);
    old->sa_restorer = reinterpret_cast<void (*)()>(ko.restorer);
    __builtin_memcpy(&old->sa_mask, &ko.mask, 8);
  }
  return rc;
}

// The host's old action, in the contract's terms; the program's own
// handler when it was ours that the host had.
void OldAction(const SysTable& t, const unsigned char* h, const Handler& was,
               struct sigaction* old) {
  // macOS gives the old action back as its plain struct sigaction:
  // handler, mask (4) at 8, flags at 12.
  int mask_at = t.sigaction.mask, flags_at = t.sigaction.flags;
  if (t.host == SysHost::kMacos) mask_at = 8, flags_at = 12;
  __builtin_memset(old, 0, sizeof *old);
  long fn = static_cast<long>(Get(h, t.sigaction.handler, 8));
  if (fn == L(reinterpret_cast<void*>(SysSignalDispatch))) {
    old->sa_handler = reinterpret_cast<__sighandler_t>(was.fn);
    old->sa_flags = was.flags;
    __builtin_memcpy(&old->sa_mask, &was.mask, 8);
    return;
  }
  old->sa_handler = reinterpret_cast<__sighandler_t>(fn);
  old->sa_flags = static_cast<int>(BitsToContract(t.sa_flags, static_cast<long>(Get(h, flags_at, 4))));
  SigsetToContract(t, h + mask_at, &old->sa_mask);
}

}  // namespace

long SysSigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  if (OnLinux()) return LinuxSigaction(sig, act, old);
  const SysTable& t = HostTable();
  const SysSigactionLayout& l = t.sigaction;
  int host_sig = sig > 0 && sig <= kMaxSignal ? SignalToHost(t, sig) : 0;
  if (!host_sig) return -EINVAL;
  alignas(8) unsigned char h[32] = {}, oh[32] = {};
  Handler was = g_sys_handlers[sig];
  if (act) {
    long fn = L(reinterpret_cast<void*>(act->sa_handler));
    long flags = BitsToHost(t.sa_flags, act->sa_flags, nullptr);
    if (fn != kSigDfl && fn != kSigIgn) {
      Handler now = {reinterpret_cast<void*>(fn), act->sa_flags, 0};
      __builtin_memcpy(&now.mask, &act->sa_mask, 8);
      g_sys_handlers[sig] = now;
      fn = L(reinterpret_cast<void*>(SysSignalDispatch));
      flags |= ToHost(t.sa_flags, SA_SIGINFO, 0);
    }
    Put(h, l.handler, static_cast<unsigned long>(fn), 8);
    if (l.tramp >= 0) Put(h, l.tramp, static_cast<unsigned long>(L(reinterpret_cast<void*>(SysMacosSigtramp))), 8);
    SigsetToHost(t, &act->sa_mask, h + l.mask);
    Put(h, l.flags, static_cast<unsigned long>(flags), 4);
  }
  long rc;
  if (t.host == SysHost::kNetbsd) {
    rc = SysCall(kSysSigaction, host_sig, act ? L(h) : 0, old ? L(oh) : 0,
                 L(reinterpret_cast<void*>(SysNetbsdSigtramp)), kNetbsdTrampolineVersion);
  } else {
    rc = SysCall(kSysSigaction, host_sig, act ? L(h) : 0, old ? L(oh) : 0);
  }
  if (rc < 0) {
    g_sys_handlers[sig] = was;
    return rc;
  }
  if (old) OldAction(t, oh, was, old);
  return 0;
}

// OpenBSD's sigprocmask takes the new mask by value and returns the old
// one; the others take pointers to their sigsets.
long SysSigprocmask(int how, const sigset_t* set, sigset_t* old) {
  if (OnLinux()) return SysCall(kSysSigprocmask, how, L(set), L(old), 8);
  const SysTable& t = HostTable();
  const char* name = how == SIG_BLOCK ? "SIG_BLOCK" : how == SIG_UNBLOCK ? "SIG_UNBLOCK"
                     : how == SIG_SETMASK ? "SIG_SETMASK" : nullptr;
  if (set && !name) return -EINVAL;
  long host_how = name ? HostConstant(t, name, -1) : HostConstant(t, "SIG_BLOCK", 1);
  alignas(8) unsigned char h[16] = {}, oh[16] = {};
  if (set) SigsetToHost(t, set, h);
  if (t.host == SysHost::kOpenbsd) {
    // Without a new mask, block nothing: the answer is the mask as it is.
    if (!set) host_how = HostConstant(t, "SIG_BLOCK", 1);
    long rc = SysCall(kSysSigprocmask, host_how, static_cast<long>(Get(h, 0, 4)));
    if (rc < 0) return rc;
    Put(oh, 0, static_cast<unsigned long>(rc), 4);
  } else {
    long rc = SysCall(kSysSigprocmask, host_how, set ? L(h) : 0, old ? L(oh) : 0);
    if (rc < 0) return rc;
  }
  if (old) SigsetToContract(t, oh, old);
  return 0;
}
