// The translator's state: one Process per address space (its personality,
// its BSD signal actions, the scratch mapping the translator injects), one
// Thread per traced task, and the Call a system-call handler returns.
#pragma once

#include <sys/types.h>
#include <signal.h>
#include <sys/user.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/bsdkernel/abi.h"

namespace bsdk {

using Regs = user_regs_struct;

// A BSD sigaction as the translator keeps it.
struct SigAction {
  uint64_t handler = 0;  // 0 SIG_DFL, 1 SIG_IGN, else the handler
  uint32_t flags = 0;    // BSD SA_ flags
  uint32_t mask[4] = {};
  uint64_t tramp = 0;    // NetBSD: the trampoline registered with it
};

// A kqueue, which stands on a Linux epoll instance of the same number, and
// an eventfd in that epoll for its EVFILT_USER events.
struct KqFd {
  bool read = false, write = false;
  uint64_t udata_read = 0, udata_write = 0;
  uint32_t flags_read = 0, flags_write = 0;
  bool in_epoll = false;
  bool always_ready = false;  // a file epoll refuses (a regular file)
};
struct KqUser {
  uint64_t udata = 0;
  uint32_t flags = 0, fflags = 0;
  bool triggered = false;
};
struct Kqueue {
  int eventfd = -1;
  std::map<int, KqFd> fds;
  std::map<uint64_t, KqUser> users;
};

struct Process {
  Personality personality = Personality::kLinux;
  uint32_t os_version = 0;
  SigAction actions[129];
  // The translator's own mapping in this address space (0 until the
  // first system call injects it), cut into one slot per thread.
  uint64_t scratch = 0;
  std::vector<bool> slot_used;
  std::map<int, Kqueue> kqueues;
  std::set<int> route_sockets;  // PF_ROUTE sockets, on netlink
};

// Scratch mapping: kSlots slots of kSlotSize bytes. A slot's first word is
// the thread's NetBSD unpark token, the rest a buffer for structures the
// Linux kernel reads or writes in their Linux layout.
constexpr uint64_t kSlotSize = 64 * 1024;
constexpr int kSlots = 256;
constexpr uint64_t kSlotBuffer = 64;  // offset of the buffer in a slot

// What a thread's first stop must do to it (a new thread or a forked
// child), as the parent's call left it.
struct StartPlan {
  bool set_regs = false;  // a new BSD thread: every register from regs
  Regs regs{};
  bool fork_child = false;  // fork/vfork child: rax 0, rdx 1, carry clear,
  Regs parent_entry{};      // and the argument registers the parent's call had
  // Where the new thread's id goes, and how wide it is there (thr_new's
  // child_tid and parent_tid, _lwp_create's new_lwp).
  std::vector<std::pair<uint64_t, int>> tid_addrs;
  bool set_mask = false;
  uint64_t linux_mask = 0;
};

struct Thread;
struct Call;

// A Linux call made before the call's own (a kevent's epoll_ctl calls):
// done sees its result and may change or add the steps after it.
struct Step {
  long nr = -1;
  uint64_t a[6] = {};
  std::function<void(Thread &, int64_t, Call &)> done;
};

// What the handler of one BSD call asks for.
struct Call {
  std::vector<Step> steps;
  bool run_linux = false;  // run Linux call nr with args a
  long nr = -1;
  uint64_t a[6] = {};
  int64_t result = 0;  // emulated: value, or -linux_errno
  bool set_rdx = false;
  uint64_t rdx = 0;
  // After a Linux call: turns its result into the BSD one (a value or
  // -linux_errno).
  std::function<int64_t(Thread &, int64_t)> post;
  // The call sets every register itself (sigreturn, setcontext, thread
  // exit), from regs.
  bool replace_regs = false;
  Regs regs{};
  // Interrupted by a signal: restart the BSD call (most calls) or report
  // EINTR (timed sleeps, as the BSDs do).
  bool eintr_on_restart = false;
  // Set by post: the Linux call gave nothing the program can take (a
  // netlink message with no BSD form); run the BSD call again.
  bool again = false;
  // A thread or process this call makes: its first stop follows plan.
  bool makes_child = false;
  StartPlan child;
  // Leave the thread stopped at the exit until another thread lets it go.
};

struct Thread {
  pid_t tid = 0;
  pid_t tgid = 0;
  std::shared_ptr<Process> proc;
  bool started = false;       // its first stop was handled
  bool have_plan = false;     // the parent's event came before that stop
  StartPlan plan;
  bool in_call = false;
  Regs entry{};               // registers at the BSD call's entry
  Call call;
  bool injecting = false;     // the scratch mmap is running in place of a call
  size_t step = 0;            // the call's step that is running
  bool reentry = false;       // the next entry stop is a step the translator set up
  bool exec_pending = false;  // the next exit stop ends a successful execve: skip it
  int slot = -1;
  // Signal state the kernel would keep per thread.
  uint64_t altstack_sp = 0, altstack_size = 0;
  uint32_t altstack_flags = 4;  // SS_DISABLE
  struct Saved {
    uint64_t ucontext;
    std::vector<uint8_t> xstate;
  };
  std::vector<Saved> saved_fp;
};

// Memory of a stopped tracee.
bool ReadMem(pid_t tid, uint64_t addr, void *buf, size_t n);
bool WriteMem(pid_t tid, uint64_t addr, const void *buf, size_t n);
bool ReadString(pid_t tid, uint64_t addr, size_t max, std::string *out);
template <typename T> bool Read(pid_t tid, uint64_t addr, T *v) { return ReadMem(tid, addr, v, sizeof *v); }
template <typename T> bool Write(pid_t tid, uint64_t addr, const T &v) { return WriteMem(tid, addr, &v, sizeof v); }

// The thread's scratch buffer in the tracee (kSlotSize - kSlotBuffer
// bytes), and the address of its unpark token.
uint64_t SlotBuffer(Thread &t);
uint64_t SlotToken(Process &p, Thread &t);
Thread *FindThread(pid_t tid);
int ThreadCount(pid_t tgid);

// Call builders.
Call Linux(long nr, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0, uint64_t a4 = 0,
           uint64_t a5 = 0);
Call Value(int64_t v);
Call Error(int linux_errno);

// The handler of every BSD call (calls.cc).
Call BsdCall(Thread &t, const Regs &r);

// Signals (signals.cc). Deliver returns the Linux signal to pass on to
// the kernel (0: the translator took it).
int DeliverSignal(Thread &t, int linux_sig, const siginfo_t &info);
bool IsSigreturnFault(Thread &t, int linux_sig, const Regs &r);
void FreeBsdSigreturn(Thread &t, uint64_t ucontext, Regs *r);
bool NetBsdSetcontext(Thread &t, uint64_t ucontext, Regs *r);
uint64_t CurrentLinuxMask(Thread &t);
void SetLinuxMask(Thread &t, uint64_t mask);

// Start-up block (startup.cc): rewrites the argument block of a freshly
// exec'd BSD program at its entry.
bool RewriteStartup(Thread &t, Regs *r);

// Programs whose personality is given rather than read from the file (a
// BSD program built without the marks), by path: whenever one of them is
// exec'd, it runs so.
void AddProgramPersonality(const std::string &path, Personality p);

// Runs argv[0] with argv, translating, until every traced process is
// gone; the program's exit status. forced: the first program's
// personality, kLinux to take it from the file.
int RunTraced(char **argv, Personality forced);

extern bool g_verbose;
void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace bsdk
