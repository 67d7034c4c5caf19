// Start-up and shutdown steps around the receive loop. The takeover from an
// old instance is in pid_file.cc and handover.cc.
#include "daemon/lifecycle.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/check.h"
#include "daemon/exit_status.h"
#include "daemon/log.h"
#include "daemon/settings.h"
#include "daemon/usage.h"

volatile sig_atomic_t g_shutdown;

void CloseInheritedFds() {
  if (close_range(3, ~0u, 0) != 0) {
    for (int fd = 3; fd <= 255; ++fd) close(fd);
  }
  // A standard descriptor that the starter left closed would be taken by the
  // next file opened (the pid file, the socket): log lines would land in it
  // and firewall tools would inherit it. Taken in order from 0 up, a closed
  // number is the lowest free one, so open gives exactly that number.
  SavedErrno saved;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null != -1 && null != fd) close(null);
  }
}

void UnblockInheritedSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void RequireRoot() {
  if (geteuid() == 0) return;
  PLAIN("error: need root privileges\n");
  ShowUsage(2, kExitNotRoot);
}

namespace {

// The starting process waits for the detached one to be ready or to fail.
// The pipe brings it every line the detached process logs meanwhile; a NUL
// byte at its end means ready. Without it the detached process has ended:
// its lines are shown and its status becomes ours.
[[noreturn]] void AwaitReady(pid_t child, int fd) {
  static char seen[16384];
  size_t n = 0;
  bool ready = false;
  for (;;) {
    char buf[4096];
    ssize_t rc = read(fd, buf, sizeof(buf));
    if (rc == -1 && errno == EINTR) continue;
    if (rc <= 0) break;
    // Keep the latest lines: a long trace must not block the writer.
    if (static_cast<size_t>(rc) > sizeof(seen) - n) n = 0;
    memcpy(seen + n, buf, static_cast<size_t>(rc));
    n += static_cast<size_t>(rc);
    ready = seen[n - 1] == '\0';
  }
  if (ready) _exit(kExitOk);
  int status = 0;
  pid_t rc;
  while ((rc = waitpid(child, &status, 0)) == -1 && errno == EINTR) {
  }
  WriteLine(2, seen, n);
  if (rc == -1) {
    // Its lines are shown; what it ended with is not known.
    PLAIN("error: the detached process ended and its status is lost: %s\n", strerror(errno));
    _exit(kExitNoPlace);
  }
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1);
}

}  // namespace

// The steps of daemon(0, 0), spelled out so that each failure is ours to
// report: fork, new session, "/" as working directory, /dev/null as 0-2.
void Daemonize() {
  if (!g_daemonize) return;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) == -1) {
    PLAIN("error: daemon() failed: %s\n", strerror(errno));
    ShowUsage(2, kExitNoPlace);
  }
  // Inherited as ignored, SIGCHLD would have the system reap the detached
  // process before the starting one reads its status. The daemon sets its
  // own action for it later.
  signal(SIGCHLD, SIG_DFL);
  pid_t pid = fork();
  if (pid == -1) {
    PLAIN("error: daemon() failed: %s\n", strerror(errno));
    ShowUsage(2, kExitNoPlace);
  }
  if (pid) {
    close(ready[1]);
    AwaitReady(pid, ready[0]);
  }
  close(ready[0]);
  if (setsid() == -1) {
    PLAIN("error: daemon() failed: %s\n", strerror(errno));
    ShowUsage(2, kExitNoPlace);
  }
  g_startfd = ready[1];
  UNASSERT(!chdir("/"));
  int fd = open("/dev/null", O_RDWR);
  if (fd == -1) return;
  UNASSERT(dup2(fd, 0) == 0);
  UNASSERT(dup2(fd, 1) == 1);
  UNASSERT(dup2(fd, 2) == 2);
  if (fd > 2) UNASSERT(!close(fd));
}

void ReportReady() {
  if (g_startfd < 0) return;
  int fd = g_startfd;
  g_startfd = -1;
  WriteLine(fd, "", 1);
  close(fd);
}

void UninterruptibleSleep(int millis) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += millis / 1000;
  deadline.tv_nsec += (millis % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    errno = 0;
  }
}

void Unlink(const char* path) {
  if (!path) return;
  if (unlink(path) == 0) {
    LOG("deleted %s\n", path);
    return;
  }
  if (errno != ENOENT) LOG("error: unlink(%#s) failed: %s\n", path, strerror(errno));
  errno = 0;
}

void OnTerm(int sig) {
  const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "SIGINT";
  LOG("got %s\n", name);
  g_shutdown = sig;
}

void HoldTermSignals(bool hold) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGHUP);
  sigaddset(&term, SIGINT);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &term, nullptr);
}

void ListenForTerm() {
  struct sigaction sa = {};
  sa.sa_handler = OnTerm;  // no SA_RESTART: a waiting read returns EINTR
  sigemptyset(&sa.sa_mask);
  UNASSERT(!sigaction(SIGTERM, &sa, 0));
  UNASSERT(!sigaction(SIGHUP, &sa, 0));
  UNASSERT(!sigaction(SIGINT, &sa, 0));
}
