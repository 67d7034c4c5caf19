// The log file: opened before detaching (so a relative path is taken from the
// starting directory) and made standard error after it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/log.h"
#include "daemon/options.h"
#include "daemon/settings.h"

int g_logfd;

void OpenLog() {
  if (!g_logname || !g_daemonize) return;
  // O_NOFOLLOW: a symbolic link planted where others can write is refused.
  int fd = open(g_logname, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  // Started with 0, 1 or 2 closed, open may return one of them, and
  // detaching then puts /dev/null on that number: every line would be lost.
  if (fd >= 0 && fd <= 2) {
    int high = fcntl(fd, F_DUPFD, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    fd = high;
  }
  if (fd == -1) {
    PLAIN("error: open(%#s) failed: %s\n", g_logname, strerror(errno));
    ShowUsage(2, 5);
  }
  g_logfd = fd;
}

void UseLog() {
  if (g_logfd <= 0) return;
  UNASSERT(dup2(g_logfd, 2) == 2);
  if (g_logfd != 2) UNASSERT(!close(g_logfd));
}
