// The log file: opened before detaching (so a relative path is taken from the
// starting directory) and made standard error after it; opened again, on
// SIGUSR1, once it has been rotated.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/check.h"
#include "daemon/dir_fd.h"
#include "daemon/exit_status.h"
#include "daemon/log.h"
#include "daemon/settings.h"
#include "daemon/usage.h"
#include "log/journal.h"

int g_logfd;

namespace {

// The directory a relative log path is taken from: the starting one, also
// after detaching has moved the daemon to "/".
int g_logdirfd = AT_FDCWD;

// O_NOFOLLOW: a symbolic link planted where others can write is refused.
int OpenLogFile() {
  return openat(g_logdirfd, g_logname, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                0644);
}

}  // namespace

void OpenLog() {
  if (!g_logname || !g_daemonize) return;
  if (g_logname[0] != '/') g_logdirfd = open(".", DirFdFlags());
  if (g_logdirfd == -1) g_logdirfd = AT_FDCWD;  // then a reopen looks in "/"
  int fd = OpenLogFile();
  // Started with 0, 1 or 2 closed, open may return one of them, and
  // detaching then puts /dev/null on that number: every line would be lost.
  if (fd >= 0 && fd <= 2) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    SavedErrno saved;
    close(fd);
    fd = high;
  }
  if (fd == -1) {
    PLAIN("error: open(%#s) failed: %s\n", g_logname, strerror(errno));
    ShowUsage(2, kExitFileSetUp);
  }
  g_logfd = fd;
}

void UseLog() {
  // Detaching may have put /dev/null on 2 already.
  if (g_logfd > 0) {
    UNASSERT(dup2(g_logfd, 2) == 2);
    if (g_logfd != 2) UNASSERT(!close(g_logfd));
  }
  FindJournal();
}

// Runs with every other signal held: open, dup2 and close are safe here, and
// descriptor 2 changes in one step, between two lines.
void OnReopen(int) {
  if (g_logfd <= 0) return;  // no log file: the lines go where they went
  SavedErrno saved;
  int fd = OpenLogFile();
  if (fd == -1) {
    LOG("error: open(%#s) failed: %s\n", g_logname, strerrordesc_np(errno));
  } else {
    if (fd != 2) {
      dup2(fd, 2);
      close(fd);
    }
    g_logswaps = g_logswaps + 1;
    FindJournal();
    LOG("reopened %s\n", g_logname);
  }
}

void ListenForReopen() {
  struct sigaction sa = {};
  sa.sa_handler = OnReopen;
  sa.sa_flags = SA_RESTART;
  sigfillset(&sa.sa_mask);
  UNASSERT(!sigaction(SIGUSR1, &sa, 0));
}

namespace {

void OnBrokenPipe(int) {}

}  // namespace

void SurviveBrokenPipes() {
  // A handler rather than SIG_IGN: an ignored signal stays ignored in the
  // firewall tools the daemon starts, a handler does not survive their exec.
  struct sigaction sa = {};
  sa.sa_handler = OnBrokenPipe;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  UNASSERT(!sigaction(SIGPIPE, &sa, 0));
}
