#include "daemon/lifecycle.h"

#include <unistd.h>

#include "daemon/log.h"
#include "daemon/options.h"

volatile sig_atomic_t g_shutdown;

void CloseInheritedFds() {
  if (close_range(3, ~0u, 0) == 0) return;
  for (int fd = 3; fd <= 255; ++fd) close(fd);
}

void RequireRoot() {
  if (geteuid() == 0) return;
  PLAIN("error: need root privileges\n");
  ShowUsage(2, 2);
}
