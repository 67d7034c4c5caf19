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
  g_logfd = open(g_logname, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  if (g_logfd == -1) {
    PLAIN("error: open(%#s) failed: %s\n", g_logname, strerror(errno));
    ShowUsage(2, 5);
  }
}

void UseLog() {
  if (g_logfd <= 0) return;
  UNASSERT(dup2(g_logfd, 2) == 2);
  if (g_logfd != 2) UNASSERT(!close(g_logfd));
}
