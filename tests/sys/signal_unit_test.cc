// Signals on each host: numbers both ways, the host's struct sigaction
// with our dispatcher and trampoline, sigsets, sigprocmask and kill.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "sys/calls.h"
#include "sys/raw.h"
#include "tests/sys/calls_table.h"

// Checks the signal half of the system layer against a fake kernel, one host at a time. PlayHost
// picks the host, Answer queues a result with an optional callback that reads or fills the call's
// arguments, and OnlyCall gives back the one call made. A handler must first be registered through
// SysSigaction, since SysSignalDispatch is then called by hand, as a kernel would, and has to find
// that handler again. The test handlers leave what they were given in globals, which the tests
// compare with Linux's numbers.
extern "C" void SysSignalDispatch(int host_sig, void* host_info, void* context);

namespace {

// Copies width bytes into a zeroed long, so on a little-endian machine a short field comes out
// zero-extended: the bytes 42 00 00 00 read with width 4 give 0x42. The width must not exceed 8,
// or the copy runs past v.
unsigned long Get(const void* p, int at, int width) {
  unsigned long v = 0;
  memcpy(&v, static_cast<const unsigned char*>(p) + at, static_cast<size_t>(width));
  return v;
}

long P(const void* p) { return reinterpret_cast<long>(p); }

// Written by the handlers below and set to zero before a dispatch, so a value left by the previous
// host cannot pass for a new delivery.
int g_seen_sig;
pid_t g_seen_pid;
void Plain(int sig) { g_seen_sig = sig; }
void WithInfo(int sig, siginfo_t* si, void*) {
  g_seen_sig = sig;
  g_seen_pid = si->si_pid;
}

// The host's sigaction structure (bsd-abi.md section 4) and what it
// must hold for SIGUSR1 with SA_RESTART and SIGTERM in the mask.
struct SigactionCase {
  SysHost host;
  long number;
  int usr1, term;   // the host's numbers
  // Byte offsets into the structure. A tramp_at of -1 means the structure has no trampoline slot.
  int handler_at, tramp_at, mask_at, mask_bytes, flags_at;
};

TEST(SysSignals, SigactionInTheHostsStructure) {
  // In these rows the last field ends at byte 28 at the latest (FreeBSD's mask, 12 + 16, and
  // NetBSD's flags, 24 + 4), so the 32-byte copy below covers them.
  const SigactionCase cases[] = {
      {SysHost::kFreebsd, 416, 30, 15, 0, -1, 12, 16, 8},
      {SysHost::kNetbsd, 340, 30, 15, 0, -1, 8, 16, 24},
      {SysHost::kOpenbsd, 46, 30, 15, 0, -1, 8, 4, 12},
      {SysHost::kMacos, Mac(46), 30, 15, 0, 8, 16, 4, 20},
  };
  for (const SigactionCase& c : cases) {
    SCOPED_TRACE(HostName(c.host));
    PlayHost(c.host);
    struct sigaction sa = {};
    sa.sa_handler = Plain;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTERM);
    unsigned char seen[32];
    // Copied while the call is running, because the structure behind a[1] need not outlive it. The
    // same bytes later serve as the old action that the fake kernel hands back.
    Answer(0, [&](const FakeCall& call) { memcpy(seen, reinterpret_cast<void*>(call.a[1]), 32); });
    ASSERT_EQ(SysSigaction(SIGUSR1, &sa, nullptr), 0);
    FakeCall call = OnlyCall();
    EXPECT_EQ(call.number, c.number);
    EXPECT_EQ(call.a[0], c.usr1);
    // The kernel is given the dispatcher and not Plain, so that the host's number can be turned
    // into Linux's before the program's handler sees it.
    EXPECT_EQ(Get(seen, c.handler_at, 8), static_cast<unsigned long>(P(reinterpret_cast<void*>(SysSignalDispatch))));
    if (c.tramp_at >= 0) {
      EXPECT_EQ(Get(seen, c.tramp_at, 8), static_cast<unsigned long>(P(reinterpret_cast<void*>(SysMacosSigtramp))));
    }
    EXPECT_EQ(Get(seen, c.flags_at, 4), 0x42u);  // SA_RESTART, and SA_SIGINFO for the dispatcher
    // Signal n is bit n - 1, so SIGTERM, 15, is 1 << 14. Get holds at most 8 bytes; the rest of a
    // 16-byte mask is checked to be zero just below.
    EXPECT_EQ(Get(seen, c.mask_at, c.mask_bytes < 8 ? c.mask_bytes : 8), 1ul << (c.term - 1));
    if (c.mask_bytes > 8) {
      EXPECT_EQ(Get(seen, c.mask_at + 8, c.mask_bytes - 8), 0u);
    }
    // With no slot in its structure, NetBSD takes the trampoline and its version as the fourth and
    // fifth arguments.
    if (c.host == SysHost::kNetbsd) {
      EXPECT_EQ(call.a[3], P(reinterpret_cast<void*>(SysNetbsdSigtramp)));
      EXPECT_EQ(call.a[4], 2);  // the trampoline's version
    }
    // The kernel enters the dispatcher with its own number.
    g_seen_sig = 0;
    // Plain was registered without SA_SIGINFO, so the dispatcher has to cope with null info here.
    // The host's 30 must arrive as Linux's 10.
    SysSignalDispatch(c.usr1, nullptr, nullptr);
    EXPECT_EQ(g_seen_sig, SIGUSR1);
    // Asked back, the old action is the program's own.
    Answer(0, [&](const FakeCall& q) { memcpy(reinterpret_cast<void*>(q.a[2]), seen, 32); });
    // Left uninitialised, so the handler, flags and mask checked below must come from
    // SysSigaction.
    struct sigaction old;
    ASSERT_EQ(SysSigaction(SIGUSR1, nullptr, &old), 0);
    // The kernel's answer holds the dispatcher's address and flags 0x42. The caller must get back
    // Plain and SA_RESTART alone, without the SA_SIGINFO that was added on the way in.
    EXPECT_EQ(old.sa_handler, Plain);
    EXPECT_EQ(old.sa_flags, SA_RESTART);
    EXPECT_TRUE(sigismember(&old.sa_mask, SIGTERM));
    EXPECT_FALSE(sigismember(&old.sa_mask, SIGUSR1));
  }
}

TEST(SysSignals, DispatchHandsOverTheSendersPid) {
  const struct {
    SysHost host;
    int pid_at;
  } hosts[] = {{SysHost::kFreebsd, 12}, {SysHost::kNetbsd, 16}, {SysHost::kOpenbsd, 16},
               {SysHost::kMacos, 12}};
  for (const auto& h : hosts) {
    SCOPED_TRACE(HostName(h.host));
    PlayHost(h.host);
    struct sigaction sa = {};
    sa.sa_sigaction = WithInfo;
    sa.sa_flags = SA_SIGINFO;
    // SIGCHLD is 17 on Linux and 20 on these hosts, so 20 goes to the kernel and is also what the
    // dispatcher is entered with.
    ASSERT_EQ(SysSigaction(SIGCHLD, &sa, nullptr), 0);
    EXPECT_EQ(OnlyCall().a[0], 20);
    // Stands in for the host's siginfo, with only the pid filled in, at that host's offset.
    // Reading it with Linux's layout, or at another host's offset, would not give 31337.
    unsigned char info[128] = {};
    int pid = 31337;
    memcpy(info + h.pid_at, &pid, 4);
    g_seen_sig = g_seen_pid = 0;
    SysSignalDispatch(20, info, nullptr);
    EXPECT_EQ(g_seen_sig, SIGCHLD);
    EXPECT_EQ(g_seen_pid, 31337);
  }
}

// SIG_IGN and SIG_DFL go to the kernel as they are, and a signal the host
// has not is refused.
TEST(SysSignals, DefaultIgnoreAndUnknown) {
  for (SysHost host : {SysHost::kFreebsd, SysHost::kMacos}) {
    SCOPED_TRACE(HostName(host));
    PlayHost(host);
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    unsigned char seen[32];
    Answer(0, [&](const FakeCall& call) { memcpy(seen, reinterpret_cast<void*>(call.a[1]), 32); });
    ASSERT_EQ(SysSigaction(SIGPIPE, &sa, nullptr), 0);
    EXPECT_EQ(OnlyCall().a[0], 13);
    // SIG_IGN is the value 1. Were the dispatcher put in its place, the kernel would deliver the
    // signal instead of discarding it.
    EXPECT_EQ(Get(seen, 0, 8), 1u);
    EXPECT_EQ(SysSigaction(SIGSTKFLT, &sa, nullptr), -EINVAL);
    EXPECT_EQ(SysSigaction(SIGRTMIN + 2, &sa, nullptr), -EINVAL);
  }
}

// Linux: the kernel's own struct sigaction, with our restorer.
TEST(SysSignals, LinuxSigactionHasTheRestorer) {
  PlayHost(SysHost::kLinux);
  struct sigaction sa = {};
  sa.sa_handler = Plain;
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGHUP);
  unsigned char seen[32];
  // The kernel's structure is not the C library's: handler, flags, restorer and an 8-byte mask at
  // offsets 0, 8, 16 and 24.
  Answer(0, [&](const FakeCall& call) { memcpy(seen, reinterpret_cast<void*>(call.a[1]), 32); });
  ASSERT_EQ(SysSigaction(SIGCHLD, &sa, nullptr), 0);
  FakeCall call = OnlyCall();
  EXPECT_EQ(call.number, 13);
  EXPECT_EQ(call.a[0], SIGCHLD);
  // The size of the kernel's signal set in bytes; Linux refuses the call if it is different.
  EXPECT_EQ(call.a[3], 8);
  EXPECT_EQ(Get(seen, 0, 8), static_cast<unsigned long>(P(reinterpret_cast<void*>(Plain))));
  // 0x04000000 is SA_RESTORER, which tells the kernel that the restorer slot is filled. The
  // handler slot holds Plain itself, as Linux's numbers need no dispatcher.
  EXPECT_EQ(Get(seen, 8, 8), static_cast<unsigned long>(SA_RESTART | SA_NOCLDSTOP | 0x04000000));
  EXPECT_EQ(Get(seen, 16, 8), static_cast<unsigned long>(P(reinterpret_cast<void*>(SysLinuxRestorer))));
  EXPECT_EQ(Get(seen, 24, 8), 1u);  // SIGHUP
}

// sigprocmask: SIG_BLOCK, SIG_UNBLOCK, SIG_SETMASK are 1, 2, 3 on the
// BSDs; OpenBSD passes the mask by value and returns the old one.
TEST(SysSignals, Sigprocmask) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGUSR1);
  const unsigned long host_set = (1ul << 19) | (1ul << 29);  // 20 and 30
  for (SysHost host : {SysHost::kFreebsd, SysHost::kNetbsd, SysHost::kMacos}) {
    SCOPED_TRACE(HostName(host));
    PlayHost(host);
    Answer(0, [&](const FakeCall& call) {
      // Only the low 4 bytes are compared, which is the whole of macOS's mask. Untranslated, the
      // set would have bits 16 and 9 instead.
      EXPECT_EQ(Get(reinterpret_cast<void*>(call.a[1]), 0, 4), host_set);
      unsigned long old = 1ul << 0;  // SIGHUP
      memcpy(reinterpret_cast<void*>(call.a[2]), &old, 4);
    });
    sigset_t old;
    ASSERT_EQ(SysSigprocmask(SIG_UNBLOCK, &set, &old), 0);
    // Linux's SIG_UNBLOCK is 1, which a BSD would take for SIG_BLOCK, so the value has to be
    // shifted.
    EXPECT_EQ(OnlyCall().a[0], 2);
    EXPECT_TRUE(sigismember(&old, SIGHUP));
    EXPECT_FALSE(sigismember(&old, SIGCHLD));
  }
  PlayHost(SysHost::kOpenbsd);
  // The kernel's result is the old mask, 8192 here. It must end up in old, while the caller sees a
  // plain 0.
  Answer(static_cast<long>(1ul << 13));  // SIGALRM (14) was blocked
  sigset_t old;
  ASSERT_EQ(SysSigprocmask(SIG_SETMASK, &set, &old), 0);
  FakeCall call = OnlyCall();
  EXPECT_EQ(call.a[0], 3);
  EXPECT_EQ(call.a[1], static_cast<long>(host_set));
  EXPECT_TRUE(sigismember(&old, SIGALRM));
  EXPECT_EQ(SysSigprocmask(7, &set, nullptr), -EINVAL);
}

TEST(SysSignals, KillAndWaitStatus) {
  // The columns are Linux, FreeBSD, NetBSD, OpenBSD and macOS, and {-1, {}} marks a host where the
  // call is refused. macOS's kill has a third argument, which is 1 here.
  CheckCalls({
      {"kill with SIGUSR1", [] { return SysKill(77, SIGUSR1); },
       {{62, {77, 10}}, {37, {77, 30}}, {37, {77, 30}}, {122, {77, 30}}, {Mac(37), {77, 30, 1}}}},
      {"kill with 0, which only asks", [] { return SysKill(77, 0); },
       {{62, {77, 0}}, {37, {77, 0}}, {37, {77, 0}}, {122, {77, 0}}, {Mac(37), {77, 0, 1}}}},
      {"kill with a signal the BSDs have not", [] { return SysKill(77, SIGSTKFLT); },
       {{62, {77, SIGSTKFLT}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
  });
  // Statuses: killed by the host's SIGUSR2 (31), with a core; stopped by
  // its SIGTSTP (18); exited with 3.
  const struct {
    // The low 7 bits name the killing signal and 0x80 marks a core; a low byte of 0x7f means
    // stopped, with the signal in the next byte. So 0x9f becomes 0x8c and 0x127f becomes 0x147f,
    // while an exit code, 0x300, must pass untouched.
    int host, want;
  } statuses[] = {{31 | 0x80, SIGUSR2 | 0x80}, {(18 << 8) | 0x7f, (SIGTSTP << 8) | 0x7f},
                  {3 << 8, 3 << 8}};
  for (SysHost host : {SysHost::kFreebsd, SysHost::kNetbsd, SysHost::kOpenbsd, SysHost::kMacos}) {
    for (const auto& s : statuses) {
      SCOPED_TRACE(testing::Message() << HostName(host) << " " << s.host);
      PlayHost(host);
      Answer(55, [&](const FakeCall& c) { memcpy(reinterpret_cast<void*>(c.a[1]), &s.host, 4); });
      int status = 0;
      EXPECT_EQ(SysWait4(-1, &status, WNOHANG), 55);
      EXPECT_EQ(status, s.want);
      EXPECT_EQ(OnlyCall().a[2], WNOHANG);
    }
  }
}

}  // namespace
