// Log output. One line, one buffer on the stack, one write: lines from the
// termination handler and the main flow never mix, and appends to the log
// file stay whole. Nothing here allocates or locks.
#include "daemon/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "daemon/format.h"

void LogPrint(const char* fmt, ...) {
  char buf[8000];
  va_list va;
  va_start(va, fmt);
  int n = FormatV(buf, sizeof(buf), fmt, va);
  va_end(va);
  // A line that cannot be written is lost; there is nowhere to report it.
  // errno is kept: the termination handler logs between any two statements
  // of the main flow, which may be about to read errno.
  int saved = errno;
  ssize_t rc = write(2, buf, static_cast<size_t>(n));
  (void)rc;
  errno = saved;
}
