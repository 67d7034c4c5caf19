// The ptrace loop: every BSD system call stops its thread twice. At the
// entry the personality's handler turns it into a Linux call (or into
// nothing, when the translator answers it itself); at the exit the result
// becomes the BSD one: the error number in rax with the carry flag set,
// the second result in rdx. Threads and children are followed with
// PTRACE_O_TRACECLONE/FORK/VFORK, and every execve decides the new
// program's personality afresh: a program that is not a BSD one runs
// untranslated, still followed (without its system calls) in case it
// starts a BSD program.
#include "tests/bsdkernel/tracer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/bsdkernel/elfid.h"

namespace bsdk {

bool g_verbose = false;

namespace {

std::map<pid_t, std::unique_ptr<Thread>> g_threads;
pid_t g_top = 0;
Personality g_forced = Personality::kLinux;
bool g_forced_pending = false;
struct Given {
  dev_t dev;
  ino_t ino;
  Personality personality;
};
std::vector<Given> g_given;

constexpr long kLinuxMmap = 9;

Thread *Find(pid_t tid);

// BSD programs stop at every system call; Linux ones only at their
// signals, forks and execs (which may start a BSD program).
void Resume(pid_t tid, int sig) {
  Thread *t = Find(tid);
  bool lx = t && t->proc && t->proc->personality == Personality::kLinux;
  if (ptrace(lx ? PTRACE_CONT : PTRACE_SYSCALL, tid, 0, sig) < 0 && errno != ESRCH)
    Log("ptrace resume %d: %s", tid, strerror(errno));
}

bool GetRegs(pid_t tid, Regs *r) { return ptrace(PTRACE_GETREGS, tid, 0, r) == 0; }
void SetRegs(pid_t tid, const Regs &r) {
  if (ptrace(PTRACE_SETREGS, tid, 0, &r) < 0 && errno != ESRCH) Log("PTRACE_SETREGS %d: %s", tid, strerror(errno));
}

Thread *Find(pid_t tid) {
  auto it = g_threads.find(tid);
  return it == g_threads.end() ? nullptr : it->second.get();
}

void FinishExec(Thread &t);

void ApplyPlan(Thread &t) {
  Regs r;
  if (!GetRegs(t.tid, &r)) return;
  if (t.plan.set_regs) {
    Regs n = t.plan.regs;
    n.cs = r.cs;
    n.ss = r.ss;
    n.ds = r.ds;
    n.es = r.es;
    n.fs = r.fs;
    n.gs = r.gs;
    n.orig_rax = static_cast<uint64_t>(-1);
    r = n;
  }
  if (t.plan.fork_child) {
    // The child leaves the call as its parent does: with the registers it
    // entered with (a vfork wrapper keeps its return address in one),
    // not the translated call's arguments.
    r.rdi = t.plan.parent_entry.rdi;
    r.rsi = t.plan.parent_entry.rsi;
    r.r10 = t.plan.parent_entry.r10;
    r.r8 = t.plan.parent_entry.r8;
    r.r9 = t.plan.parent_entry.r9;
    r.rax = 0;
    r.rdx = 1;
    r.eflags &= ~uint64_t{1};
  }
  SetRegs(t.tid, r);
  if (t.plan.set_mask) SetLinuxMask(t, t.plan.linux_mask);
  t.started = true;
}

void HandleEvent(Thread &t, int event) {
  unsigned long msg = 0;
  ptrace(PTRACE_GETEVENTMSG, t.tid, 0, &msg);
  pid_t id = static_cast<pid_t>(msg);
  if (event == PTRACE_EVENT_EXEC) {
    // A thread other than the leader may have exec'd: it carries on as
    // the leader's tid, and every other thread of the process is gone.
    // (t itself may be replaced here: keep its ids.)
    pid_t tid = t.tid, tgid = t.tgid;
    if (id != tid) {
      auto it = g_threads.find(id);
      if (it != g_threads.end()) {
        std::unique_ptr<Thread> moved = std::move(it->second);
        g_threads.erase(it);
        moved->tid = tid;
        g_threads[tid] = std::move(moved);
      }
    }
    for (auto it = g_threads.begin(); it != g_threads.end();) {
      if (it->second->tgid == tgid && it->first != tid) it = g_threads.erase(it);
      else ++it;
    }
    FinishExec(*g_threads[tid]);
    return;
  }
  if (event != PTRACE_EVENT_CLONE && event != PTRACE_EVENT_FORK && event != PTRACE_EVENT_VFORK) {
    Resume(t.tid, 0);
    return;
  }
  std::unique_ptr<Thread> &slot = g_threads[id];
  bool waiting = slot != nullptr;
  if (!slot) slot = std::make_unique<Thread>();
  Thread &c = *slot;
  c.tid = id;
  if (event == PTRACE_EVENT_CLONE) {
    c.tgid = t.tgid;
    c.proc = t.proc;
  } else {
    c.tgid = id;
    c.proc = std::make_shared<Process>(*t.proc);
    c.slot = t.slot;
    c.altstack_sp = t.altstack_sp;
    c.altstack_size = t.altstack_size;
    c.altstack_flags = t.altstack_flags;
    c.saved_fp = t.saved_fp;
  }
  c.have_plan = true;
  c.plan = t.call.makes_child ? t.call.child : StartPlan{};
  if (event != PTRACE_EVENT_CLONE && t.proc->personality != Personality::kLinux) {
    c.plan.fork_child = true;
    c.plan.parent_entry = t.entry;
  }
  for (const auto &[addr, width] : c.plan.tid_addrs) {
    uint64_t v = static_cast<uint64_t>(id);
    WriteMem(t.tid, addr, &v, static_cast<size_t>(width));
  }
  if (waiting && !c.started) {
    ApplyPlan(c);
    Resume(c.tid, 0);
  }
  Resume(t.tid, 0);
}

// The program just exec'd (at its exec event, registers at its entry):
// decide how it runs.
void FinishExec(Thread &t) {
  std::string exe = "/proc/" + std::to_string(t.tid) + "/exe";
  ElfId id = IdentifyElfFile(exe);
  struct stat st;
  if (stat(exe.c_str(), &st) == 0)
    for (const Given &g : g_given)
      if (g.dev == st.st_dev && g.ino == st.st_ino) id.personality = g.personality;
  if (g_forced_pending) {
    g_forced_pending = false;
    id.personality = g_forced;
  }
  // A BSD caller of execve gets the call's exit stop; skip it.
  t.exec_pending = t.in_call;
  t.in_call = false;
  if (id.personality == Personality::kLinux) {
    if (g_verbose) Log("%d: a Linux program, untranslated", t.tid);
    t.proc = std::make_shared<Process>();
    t.slot = -1;
    t.saved_fp.clear();
    Resume(t.tid, 0);
    return;
  }
  auto fresh = std::make_shared<Process>();
  fresh->personality = id.personality;
  fresh->os_version = id.os_version;
  // Caught signals return to their default across execve; ignored ones
  // stay ignored.
  if (t.proc->personality == id.personality)
    for (int s = 0; s < 129; s++)
      if (t.proc->actions[s].handler == 1) fresh->actions[s].handler = 1;
  t.proc = fresh;
  t.slot = -1;
  t.saved_fp.clear();
  t.altstack_flags = 4;
  t.altstack_sp = t.altstack_size = 0;
  Regs r;
  if (!GetRegs(t.tid, &r)) return;
  if (!RewriteStartup(t, &r)) Log("%d: could not rewrite the start-up block", t.tid);
  SetRegs(t.tid, r);
  if (g_verbose) Log("%d: a %s program", t.tid, PersonalityName(id.personality));
  Resume(t.tid, 0);
}

// Runs nr with args from the syscall instruction again, in place of the
// call that just ended.
void Reenter(Thread &t, const Regs &now, long nr, const uint64_t *a) {
  Regs r = now;
  r.rax = static_cast<uint64_t>(nr);
  r.rdi = a[0];
  r.rsi = a[1];
  r.rdx = a[2];
  r.r10 = a[3];
  r.r8 = a[4];
  r.r9 = a[5];
  r.rip -= 2;
  r.orig_rax = static_cast<uint64_t>(-1);
  SetRegs(t.tid, r);
  t.reentry = true;
  Resume(t.tid, 0);
}

void HandleEntry(Thread &t) {
  if (t.reentry) {
    t.reentry = false;
    Resume(t.tid, 0);
    return;
  }
  Regs r;
  if (!GetRegs(t.tid, &r)) return;
  t.in_call = true;
  t.entry = r;
  if (t.proc->personality == Personality::kLinux) {
    t.call = Call{};
    Resume(t.tid, 0);
    return;
  }
  if (t.proc->scratch == 0) {
    t.injecting = true;
    r.orig_rax = kLinuxMmap;
    r.rdi = 0;
    r.rsi = kSlots * kSlotSize;
    r.rdx = PROT_READ | PROT_WRITE;
    r.r10 = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    r.r8 = static_cast<uint64_t>(-1);
    r.r9 = 0;
    SetRegs(t.tid, r);
    Resume(t.tid, 0);
    return;
  }
  t.call = BsdCall(t, r);
  t.step = 0;
  if (!t.call.steps.empty()) {
    const Step &s = t.call.steps[0];
    r.orig_rax = static_cast<uint64_t>(s.nr);
    r.rdi = s.a[0];
    r.rsi = s.a[1];
    r.rdx = s.a[2];
    r.r10 = s.a[3];
    r.r8 = s.a[4];
    r.r9 = s.a[5];
  } else if (t.call.run_linux) {
    r.orig_rax = static_cast<uint64_t>(t.call.nr);
    r.rdi = t.call.a[0];
    r.rsi = t.call.a[1];
    r.rdx = t.call.a[2];
    r.r10 = t.call.a[3];
    r.r8 = t.call.a[4];
    r.r9 = t.call.a[5];
  } else {
    r.orig_rax = static_cast<uint64_t>(-1);
  }
  SetRegs(t.tid, r);
  Resume(t.tid, 0);
}

// Whether the signal about to interrupt the thread's call makes it fail
// with EINTR: a handler without SA_RESTART (any handler, for Linux's
// ERESTARTNOHAND calls). The kernel delivers the lowest pending signal
// that is not blocked; /proc tells which are pending.
bool InterruptsCall(Thread &t, bool any_handler) {
  FILE *f = fopen(("/proc/" + std::to_string(t.tid) + "/status").c_str(), "r");
  if (!f) return false;
  uint64_t pending = 0, blocked = 0;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    unsigned long long v;
    if (sscanf(line, "SigPnd: %llx", &v) == 1 || sscanf(line, "ShdPnd: %llx", &v) == 1) pending |= v;
    if (sscanf(line, "SigBlk: %llx", &v) == 1) blocked = v;
  }
  fclose(f);
  pending &= ~blocked;
  if (!pending) return false;
  int sig = BsdSignal(t.proc->personality, __builtin_ctzll(pending) + 1);
  if (sig <= 0 || sig > 128) return false;
  const SigAction &a = t.proc->actions[sig];
  if (a.handler <= 1) return false;
  return any_handler || !(a.flags & 0x2);  // SA_RESTART
}

// Back to the BSD call's own entry, so that it runs again.
void Rewind(Thread &t) {
  Regs r = t.entry;
  r.rip -= 2;
  r.rax = t.entry.orig_rax;
  r.orig_rax = static_cast<uint64_t>(-1);
  SetRegs(t.tid, r);
  t.in_call = false;
  Resume(t.tid, 0);
}

void HandleExit(Thread &t) {
  if (t.exec_pending) {
    t.exec_pending = false;
    Resume(t.tid, 0);
    return;
  }
  if (!t.in_call || t.proc->personality == Personality::kLinux) {
    t.in_call = false;
    Resume(t.tid, 0);
    return;
  }
  Regs r;
  if (!GetRegs(t.tid, &r)) return;
  if (t.injecting) {
    t.injecting = false;
    int64_t got = static_cast<int64_t>(r.rax);
    if (got < 0 && got > -4096) {
      Log("%d: no scratch mapping: %s", t.tid, strerror(static_cast<int>(-got)));
      kill(t.tid, SIGKILL);
      return;
    }
    t.proc->scratch = r.rax;
    t.proc->slot_used.assign(kSlots, false);
    Rewind(t);
    return;
  }
  Call &c = t.call;
  if (t.step < c.steps.size()) {
    size_t i = t.step++;
    if (c.steps[i].done) c.steps[i].done(t, static_cast<int64_t>(r.rax), c);
    if (t.step < c.steps.size()) {
      Reenter(t, r, c.steps[t.step].nr, c.steps[t.step].a);
      return;
    }
    if (c.run_linux) {
      Reenter(t, r, c.nr, c.a);
      return;
    }
  }
  int64_t ret = c.result;
  if (c.run_linux) {
    ret = static_cast<int64_t>(r.rax);
    if (ret == -512 || ret == -513 || ret == -514 || ret == -516) {
      // Linux would restart its own call, the translated one: restart
      // the BSD call instead, or give it EINTR as a BSD kernel would (a
      // timed call, or a signal caught without SA_RESTART).
      if (ret == -516 || (ret != -513 && (c.eintr_on_restart || InterruptsCall(t, ret == -514)))) {
        ret = -EINTR;
      } else {
        Rewind(t);
        return;
      }
    }
    if (c.post) ret = c.post(t, ret);
    if (c.again) {
      Rewind(t);
      return;
    }
  }
  Regs out = r;
  if (c.replace_regs) {
    out = c.regs;
    out.cs = r.cs;
    out.ss = r.ss;
    out.ds = r.ds;
    out.es = r.es;
    out.fs = r.fs;
    out.gs = r.gs;
  } else {
    out.rdi = t.entry.rdi;
    out.rsi = t.entry.rsi;
    out.r10 = t.entry.r10;
    out.r8 = t.entry.r8;
    out.r9 = t.entry.r9;
    out.rdx = c.set_rdx ? c.rdx : t.entry.rdx;
    if (ret < 0 && ret >= -4095) {
      out.rax = static_cast<uint64_t>(BsdErrno(t.proc->personality, static_cast<int>(-ret)));
      out.eflags |= 1;
    } else {
      out.rax = static_cast<uint64_t>(ret);
      out.eflags &= ~uint64_t{1};
    }
  }
  out.orig_rax = static_cast<uint64_t>(-1);
  if (g_verbose)
    Log("%d: call %llu -> %lld%s", t.tid, t.entry.orig_rax, static_cast<long long>(ret),
        c.replace_regs ? " (registers replaced)" : "");
  SetRegs(t.tid, out);
  t.in_call = false;
  Resume(t.tid, 0);
}

void HandleSignalStop(Thread &t, int sig) {
  siginfo_t info;
  if (ptrace(PTRACE_GETSIGINFO, t.tid, 0, &info) < 0) {
    // A group stop: let it go on.
    Resume(t.tid, 0);
    return;
  }
  if (t.proc->personality == Personality::kLinux) {
    Resume(t.tid, sig);
    return;
  }
  if (t.reentry) {
    // A signal between the steps of a call: the handler interrupts the
    // BSD call itself, which runs again from its start afterwards.
    t.reentry = false;
    t.in_call = false;
    Regs back = t.entry;
    back.rip -= 2;
    back.rax = t.entry.orig_rax;
    back.orig_rax = static_cast<uint64_t>(-1);
    SetRegs(t.tid, back);
  }
  Regs r;
  if (!GetRegs(t.tid, &r)) return;
  if (IsSigreturnFault(t, sig, r)) {
    FreeBsdSigreturn(t, r.rsp + 16, &r);
    SetRegs(t.tid, r);
    Resume(t.tid, 0);
    return;
  }
  Resume(t.tid, DeliverSignal(t, sig, info));
}

// Signals sent to the translator go to the program it runs, as if it
// had been sent them itself (a test that stops "the daemon" by the pid it
// started).
// A terminal's signal (SI_KERNEL) reaches the program's process group by
// itself, so it is not sent twice.
volatile pid_t g_forward_to = 0;
void Forward(int sig, siginfo_t *info, void *) {
  if (g_forward_to > 0 && info->si_code != SI_KERNEL) kill(g_forward_to, sig);
}

void ForwardSignals(pid_t to) {
  g_forward_to = to;
  struct sigaction sa = {};
  sa.sa_sigaction = Forward;
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  // Open here whatever mask the starter left: the program, forked before
  // this, keeps its own.
  sigset_t open;
  sigemptyset(&open);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&open, sig);
  }
  sigprocmask(SIG_UNBLOCK, &open, nullptr);
}

void ForgetThread(pid_t tid) {
  auto it = g_threads.find(tid);
  if (it == g_threads.end()) return;
  Thread &t = *it->second;
  if (t.slot >= 0 && t.proc && t.proc.use_count() > 1 && t.slot < static_cast<int>(t.proc->slot_used.size()))
    t.proc->slot_used[static_cast<size_t>(t.slot)] = false;
  g_threads.erase(it);
}

}  // namespace

void Log(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  fprintf(stderr, "bsdkernel: %s\n", buf);
}

bool ReadMem(pid_t tid, uint64_t addr, void *buf, size_t n) {
  if (n == 0) return true;
  iovec local{buf, n};
  iovec remote{reinterpret_cast<void *>(addr), n};
  return process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

bool WriteMem(pid_t tid, uint64_t addr, const void *buf, size_t n) {
  if (n == 0) return true;
  iovec local{const_cast<void *>(buf), n};
  iovec remote{reinterpret_cast<void *>(addr), n};
  return process_vm_writev(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

bool ReadString(pid_t tid, uint64_t addr, size_t max, std::string *out) {
  out->clear();
  char chunk[256];
  while (out->size() < max) {
    // Never read across a page end in one go: the next page may be unmapped.
    size_t room = 4096 - ((addr + out->size()) & 4095);
    size_t n = room < sizeof chunk ? room : sizeof chunk;
    if (!ReadMem(tid, addr + out->size(), chunk, n)) return false;
    for (size_t i = 0; i < n; i++) {
      if (chunk[i] == 0) return true;
      out->push_back(chunk[i]);
    }
  }
  return false;
}

Thread *FindThread(pid_t tid) { return Find(tid); }

void AddProgramPersonality(const std::string &path, Personality p) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    Log("%s: %s", path.c_str(), strerror(errno));
    return;
  }
  g_given.push_back(Given{st.st_dev, st.st_ino, p});
}

int ThreadCount(pid_t tgid) {
  int n = 0;
  for (const auto &[tid, th] : g_threads) n += th->tgid == tgid;
  return n;
}

uint64_t SlotBuffer(Thread &t) {
  Process &p = *t.proc;
  if (t.slot < 0) {
    if (p.slot_used.size() != kSlots) p.slot_used.assign(kSlots, false);
    for (int i = 0; i < kSlots; i++) {
      if (p.slot_used[static_cast<size_t>(i)]) continue;
      p.slot_used[static_cast<size_t>(i)] = true;
      t.slot = i;
      break;
    }
    if (t.slot < 0) {
      Log("%d: more than %d threads", t.tid, kSlots);
      t.slot = kSlots - 1;
    }
  }
  return p.scratch + static_cast<uint64_t>(t.slot) * kSlotSize + kSlotBuffer;
}

uint64_t SlotToken(Process &, Thread &t) { return SlotBuffer(t) - kSlotBuffer; }

Call Linux(long nr, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5) {
  Call c;
  c.run_linux = true;
  c.nr = nr;
  c.a[0] = a0;
  c.a[1] = a1;
  c.a[2] = a2;
  c.a[3] = a3;
  c.a[4] = a4;
  c.a[5] = a5;
  return c;
}

Call Value(int64_t v) {
  Call c;
  c.result = v;
  return c;
}

Call Error(int linux_errno) { return Value(-linux_errno); }

uint64_t CurrentLinuxMask(Thread &t) {
  uint64_t m = 0;
  ptrace(PTRACE_GETSIGMASK, t.tid, sizeof m, &m);
  return m;
}

void SetLinuxMask(Thread &t, uint64_t mask) {
  mask &= ~((uint64_t{1} << (SIGKILL - 1)) | (uint64_t{1} << (SIGSTOP - 1)));
  if (ptrace(PTRACE_SETSIGMASK, t.tid, sizeof mask, &mask) < 0) Log("PTRACE_SETSIGMASK %d: %s", t.tid, strerror(errno));
}

namespace {

// What the tracer tells the front: the program's pid, then its wait status.
int g_report = -1;
void Report(int v) {
  if (g_report < 0) return;
  ssize_t n = write(g_report, &v, sizeof v);
  (void)n;
}

// The front's word that it hands signals on. Until then a signal sent to
// it would meet the starter's dispositions (a background job's SIGINT is
// ignored, and so lost) while the program already runs and waits for it.
int g_go = -1;
void AwaitFront() {
  if (g_go < 0) return;
  char c;
  while (read(g_go, &c, 1) < 0 && errno == EINTR) {
  }
  close(g_go);
  g_go = -1;
}

int Trace(char **argv) {
  pid_t pid = fork();
  if (pid < 0) {
    perror("bsdkernel: fork");
    return 125;
  }
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, 0, 0);
    raise(SIGSTOP);
    execvp(argv[0], argv);
    fprintf(stderr, "bsdkernel: %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  int st;
  if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) {
    fprintf(stderr, "bsdkernel: the child did not stop\n");
    return 125;
  }
  long opts = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
              PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, pid, 0, opts) < 0) {
    perror("bsdkernel: PTRACE_SETOPTIONS");
    return 125;
  }
  g_top = pid;
  Report(pid);
  // Only its messages' stderr: a caller that reads the program's output
  // to its end must not wait for what the program left running.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    if (null != 0) dup2(null, 0);
    if (null != 1) dup2(null, 1);
    if (null > 1) close(null);
  }
  ForwardSignals(pid);
  AwaitFront();
  auto first = std::make_unique<Thread>();
  first->tid = first->tgid = pid;
  first->proc = std::make_shared<Process>();
  first->started = true;
  g_threads[pid] = std::move(first);
  Resume(pid, 0);
  for (;;) {
    pid_t tid = waitpid(-1, &st, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(st) || WIFSIGNALED(st)) {
      if (tid == g_top) {
        prctl(PR_SET_PDEATHSIG, 0);
        Report(st);
        close(g_report);
        g_report = -1;
      }
      ForgetThread(tid);
      continue;
    }
    if (!WIFSTOPPED(st)) continue;
    Thread *t = FindThread(tid);
    if (!t) {
      // A new thread or child whose parent has not reported it yet.
      auto n = std::make_unique<Thread>();
      n->tid = n->tgid = tid;
      g_threads[tid] = std::move(n);
      continue;
    }
    if (!t->started) {
      if (!t->have_plan) continue;
      ApplyPlan(*t);
      Resume(tid, 0);
      continue;
    }
    int sig = WSTOPSIG(st);
    int event = st >> 16;
    if (sig == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info;
      if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0) {
        Resume(tid, 0);
        continue;
      }
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) HandleEntry(*t);
      else HandleExit(*t);
      continue;
    }
    if (sig == SIGTRAP && event != 0) {
      HandleEvent(*t, event);
      continue;
    }
    HandleSignalStop(*t, sig);
  }
  return 0;
}

bool ReadReport(int fd, int *v) {
  size_t got = 0;
  while (got < sizeof *v) {
    ssize_t n = read(fd, reinterpret_cast<char *>(v) + got, sizeof *v - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Two processes: the one started (the front) ends with the program's
// status as soon as the program ends, as a shell sees a program end on a
// BSD, while the tracer, its child, goes on translating whatever the
// program left running (a daemon's detached process) until that ends too.
// The front hands the signals it gets to the program; the program is the
// tracer's child.
int RunTraced(char **argv, Personality forced) {
  g_forced = forced;
  g_forced_pending = forced != Personality::kLinux;
  int report[2], go[2];
  if (pipe2(report, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
    perror("bsdkernel: pipe2");
    return 125;
  }
  // Above the standard descriptors, which a starter may have left closed
  // and the tracer points at /dev/null.
  for (int *fdp : {&report[0], &report[1], &go[0], &go[1]}) {
    int &fd = *fdp;
    if (fd > 2) continue;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      perror("bsdkernel: fcntl");
      return 125;
    }
    close(fd);
    fd = moved;
  }
  pid_t front = getpid();
  pid_t tracer = fork();
  if (tracer < 0) {
    perror("bsdkernel: fork");
    return 125;
  }
  if (tracer == 0) {
    close(report[0]);
    close(go[1]);
    g_report = report[1];
    g_go = go[0];
    // While the program runs, the tracer ends with the front (killed, say:
    // the program ends with it, as before); afterwards it outlives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != front) _exit(125);
    _exit(Trace(argv));
  }
  close(report[1]);
  close(go[0]);
  int program = 0, st = 0;
  if (!ReadReport(report[0], &program)) {
    // The tracer said why on stderr.
    waitpid(tracer, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) ? WEXITSTATUS(st) : 125;
  }
  ForwardSignals(program);
  ssize_t sent = write(go[1], "g", 1);
  (void)sent;
  close(go[1]);
  if (!ReadReport(report[0], &st)) return 125;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return 128 + WTERMSIG(st);
}

}  // namespace bsdk
