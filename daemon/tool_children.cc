// The daemon knows every tool it starts. At most kMaxTools run at once: a
// tool changes one table that the kernel (or iptables' own lock) lets only
// one writer change at a time, so more processes would only wait their turn
// while each counts against the host's task limits. Further bans wait in
// order in memory; each child is reaped when its SIGCHLD arrives, and a tool
// that could not be started, exited non-zero or was killed is reported.
#include "daemon/tool_children.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/backend.h"
#include "daemon/ban_loop.h"
#include "daemon/check.h"
#include "log/format.h"
#include "daemon/exit_status.h"
#include "daemon/format_ip.h"
#include "daemon/log.h"
#include "daemon/metrics.h"

namespace {

constexpr int kMaxTools = 8;

const Tool* g_tool;

struct Running {
  pid_t pid;
  BanRequest r;
};
Running g_running[kMaxTools];
int g_nrunning;

// The bans waiting for a free slot, oldest at g_queue[g_qhead]. Every
// queued address is in g_blocked or g_blocked6 too (a network in the sets
// of blocked_nets.h), so the queue is never longer than those sets: 48 bytes per address (with its sender), no bound
// of its own.
BanRequest* g_queue;
size_t g_qhead, g_qtail, g_qcap;

volatile sig_atomic_t g_tools_ended;

// The counts of the metrics file, kept as they change.
void NoteTools() {
  g_metrics.tools_running = static_cast<uint64_t>(g_nrunning);
  g_metrics.tools_queued = g_qtail - g_qhead;
}

void OnChildEnded(int) {
  g_tools_ended = 1;
}

bool Enqueue(const BanRequest& r) {
  if (g_qtail == g_qcap) {
    if (g_qhead > 0) {
      memmove(g_queue, g_queue + g_qhead, (g_qtail - g_qhead) * sizeof *g_queue);
      g_qtail -= g_qhead;
      g_qhead = 0;
    } else {
      size_t cap = g_qcap ? 2 * g_qcap : 256;
      auto* q = static_cast<BanRequest*>(realloc(g_queue, cap * sizeof *g_queue));
      if (!q) return false;
      g_queue = q;
      g_qcap = cap;
    }
  }
  g_queue[g_qtail++] = r;
  NoteTools();
  return true;
}

BanRequest Dequeue() {
  BanRequest r = g_queue[g_qhead++];
  if (g_qhead == g_qtail) g_qhead = g_qtail = 0;
  return r;
}

// The tool's name as error lines give it for the ban R.
const char* ToolName(const BanRequest& r) {
  return r.ip.family == AF_INET6 ? g_tool->name6 : g_tool->name;
}

// Set by a child whose exec failed. It shares our memory, and vfork
// returns only once the child has execed or ended, so the value is there
// for the parent to read when it goes on.
volatile int g_exec_errno;

void Spawn(const BanRequest& r) {
  // The child shares our memory until it execs, so it only execs and,
  // failing that, says why and _exits; the address is formatted before, so
  // that no function of ours but the tool's Exec runs in the child. Every
  // signal is blocked meanwhile (the callers see to it), so no handler runs
  // there.
  const char* addr = FormatIpAddr(r.ip);
  g_exec_errno = 0;
  pid_t pid = vfork();
  if (pid == 0) {
    g_tool->Exec(r.ip.family, addr);
    g_exec_errno = errno ? errno : ENOEXEC;
    _exit(kExitExecFailed);
  }
  int failed = pid == -1 ? errno : g_exec_errno;
  if (pid != -1 && failed) {
    // No tool ran: the child is ending (it may not be a zombie yet), and
    // is reaped here, not counted as a running tool.
    while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
  }
  if (failed) {
    char reason[200];
    Format(reason, sizeof reason, "could not start %s: %s", ToolName(r), strerror(failed));
    errno = 0;
    ReportBanFailed(r, reason);
    return;
  }
  g_running[g_nrunning++] = {pid, r};
  NoteTools();
  ReportBanStarted(r);
}

void ReportEnd(const BanRequest& r, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  char reason[200];
  if (WIFEXITED(status)) {
    Format(reason, sizeof reason, "%s exited with status %d", ToolName(r), WEXITSTATUS(status));
  } else {
    Format(reason, sizeof reason, "%s killed by signal %d (%s)", ToolName(r), WTERMSIG(status),
           strsignal(WTERMSIG(status)));
  }
  ReportBanFailed(r, reason);
}

}  // namespace

void SetUpTools(const Tool* tool) {
  g_tool = tool;
  // A handler, not SIG_IGN: the exit status is what tells a ban that failed.
  // SA_RESTART keeps log writes and the like from failing with EINTR; the
  // loop's wait (ppoll) is interrupted all the same.
  struct sigaction sa = {};
  sa.sa_handler = OnChildEnded;
  sa.sa_flags = SA_NOCLDSTOP | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  UNASSERT(!sigaction(SIGCHLD, &sa, 0));
}

void StartTool(const BanRequest& r) {
  if (g_nrunning < kMaxTools && g_qhead == g_qtail) return Spawn(r);
  if (Enqueue(r)) return;
  char reason[200];
  Format(reason, sizeof reason, "no memory to queue it: %s", strerror(errno));
  errno = 0;
  ReportBanFailed(r, reason);
}

int ToolPollFd() {
  return -1;
}

bool ToolsEnded() {
  return g_tools_ended;
}

void CollectTools() {
  // Cleared first: a child that ends during the scan sets it again.
  g_tools_ended = 0;
  // Every child of the daemon is a tool of this table, so one wait for any
  // child finds each that ended, and one more says that none is left.
  int status;
  pid_t pid;
  while (g_nrunning > 0 && (pid = waitpid(-1, &status, WNOHANG)) > 0) {
    for (int i = 0; i < g_nrunning; ++i) {
      if (g_running[i].pid != pid) continue;
      BanRequest r = g_running[i].r;
      g_running[i] = g_running[--g_nrunning];
      ReportEnd(r, status);
      break;
    }
  }
  while (g_nrunning < kMaxTools && g_qhead != g_qtail) Spawn(Dequeue());
  NoteTools();
}

void FinishTools(int millis) {
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  struct timespec now, deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += millis / 1000;
  deadline.tv_nsec += (millis % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  // Only SIGCHLD (and what was open before) may end the wait, so a tool
  // that ends wakes it at once; without one it sleeps out the deadline.
  sigset_t wake = saved;
  sigdelset(&wake, SIGCHLD);
  for (;;) {
    CollectTools();
    if (g_nrunning == 0) break;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long left_ns = (deadline.tv_sec - now.tv_sec) * 1000000000L + (deadline.tv_nsec - now.tv_nsec);
    if (left_ns <= 0) break;
    if (g_tools_ended) continue;
    struct timespec left = {left_ns / 1000000000L, left_ns % 1000000000L};
    ppoll(nullptr, 0, &left, &wake);
  }
  // What is left has no line yet but the one that says it was not made.
  size_t unstarted = g_qtail - g_qhead;
  while (g_qhead != g_qtail) {
    char reason[200];
    BanRequest r = Dequeue();
    Format(reason, sizeof reason, "%s not started: the daemon is stopping", ToolName(r));
    ReportBanFailed(r, reason);
  }
  if (g_nrunning || unstarted) {
    LOG("stopping with %d %s runs unfinished and %ld bans not started\n", g_nrunning,
        g_tool->name, static_cast<long>(unstarted));
  }
  NoteTools();
  errno = 0;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}
