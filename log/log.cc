// Log output. One line, one buffer on the stack, one write: lines from the
// termination handler and the main flow never mix, and appends to the log
// file stay whole. Nothing here allocates or locks.
#include "log/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

#include "log/format.h"
#include "log/timestamp.h"

void LogPrint(const char* fmt, ...) {
  char buf[8000];
  int n;
  va_list va;
  va_start(va, fmt);
  // The timestamp argument points at a shared buffer: when a handler took a
  // timestamp while this line was being formatted, format again. The line
  // then carries the handler's time, whole, never a mix of the two.
  for (;;) {
    sig_atomic_t gen = g_timestamp_generation;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    va_list args;
    va_copy(args, va);
    n = FormatV(buf, sizeof(buf), fmt, args);
    va_end(args);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (g_timestamp_generation == gen) break;
  }
  va_end(va);
  // A line that cannot be written is lost; there is nowhere to report it.
  // errno is kept: the termination handler logs between any two statements
  // of the main flow, which may be about to read errno.
  int saved = errno;
  ssize_t rc = write(2, buf, static_cast<size_t>(n));
  (void)rc;
  errno = saved;
}
