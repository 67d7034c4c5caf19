// Log output. One line, one buffer on the stack, one write: lines from the
// termination handler and the main flow never mix, and appends to the log
// file stay whole. Nothing here allocates or locks.
//
// A line goes out whole or not at all. A write can fall short: a regular
// file on a full file system takes what fits, a pipe or terminal write is
// cut by a signal. On a file the part written is taken back (the file is cut
// to where the line began, when nothing was appended behind it meanwhile),
// elsewhere the rest is written after it. Lines that could not be written
// are counted and reported in one line as soon as a write works again.
#include "log/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>

#include "log/format.h"
#include "log/journal.h"
#include "log/timestamp.h"

std::atomic<int> g_lostlines;
std::atomic<unsigned long> g_lostlines_total;
int g_startfd = -1;
volatile sig_atomic_t g_logswaps;

namespace {

// The part of a line that a short write left in a regular file is cut off
// again. Only when the file still ends where this write left it: a tool
// writing to the same file may have appended behind it, and its text stays.
void TakeBack(int fd, ssize_t written) {
  struct stat st;
  off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < written || fstat(fd, &st) != 0 || st.st_size != end) return;
  if (ftruncate(fd, end - written) == 0) lseek(fd, end - written, SEEK_SET);
}

// Writes the rest of a line that a pipe, socket or terminal took only in
// part. A few rounds at most; a reader that stays full or gone loses it.
bool WriteRest(int fd, const char* p, size_t n) {
  for (int round = 0; n > 0 && round < 50; ++round) {
    ssize_t rc = write(fd, p, n);
    if (rc > 0) {
      p += rc;
      n -= static_cast<size_t>(rc);
    } else if (rc == -1 && errno == EAGAIN) {
      struct pollfd pfd = {fd, POLLOUT, 0};
      poll(&pfd, 1, 20);
    } else if (rc == 0 || errno != EINTR) {
      return false;
    }
  }
  return n == 0;
}

}  // namespace

bool WriteLine(int fd, const char* p, size_t n) {
  sig_atomic_t gen = g_logswaps;
  ssize_t rc;
  do {
    rc = write(fd, p, n);
  } while (rc == -1 && errno == EINTR);  // nothing written yet
  if (rc == static_cast<ssize_t>(n)) return true;
  if (rc <= 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Signals are held so that a rotation cannot swap the file meanwhile;
    // one that did so since the write leaves the old file as it is.
    sigset_t all, saved;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &saved);
    if (g_logswaps == gen) TakeBack(fd, rc);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return false;
  }
  return WriteRest(fd, p + rc, n - static_cast<size_t>(rc));
}

namespace {

// Before a line, the count of those lost since the last one written, when
// there are any. Its own loss changes nothing: it is tried again next time.
void ReportLostLines() {
  int lost = g_lostlines.load(std::memory_order_relaxed);
  if (lost == 0) return;
  char buf[160];
  PriorityPrefix(3, buf);
  int n = Format(buf + 3, sizeof(buf) - 3, "%s %s:%d] error: %d log lines could not be written\n",
                 GetTimestamp(), __FILE__, __LINE__, lost);
  const char* line = g_journal ? buf : buf + 3;
  if (WriteLine(2, line, static_cast<size_t>(n) + (g_journal ? 3 : 0))) {
    g_lostlines.fetch_sub(lost, std::memory_order_relaxed);
  }
}

}  // namespace

void LogPrint(const char* fmt, ...) {
  // The first three bytes hold the journal's "<N>" when it is the reader.
  char buf[3 + 8000];
  char* text = buf + 3;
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
    n = FormatV(text, sizeof(buf) - 3, fmt, args);
    va_end(args);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (g_timestamp_generation == gen) break;
  }
  va_end(va);
  // errno is kept: the termination handler logs between any two statements
  // of the main flow, which may be about to read errno.
  int saved = errno;
  ReportLostLines();
  const char* line = text;
  size_t len = static_cast<size_t>(n);
  if (g_journal) {
    PriorityPrefix(LinePriority(text, len), buf);
    line = buf;
    len += 3;
  }
  if (!WriteLine(2, line, len)) {
    g_lostlines.fetch_add(1, std::memory_order_relaxed);
    g_lostlines_total.fetch_add(1, std::memory_order_relaxed);
  }
  // Until a detached daemon is ready, its starter shows what it logs.
  if (g_startfd >= 0) WriteLine(g_startfd, text, static_cast<size_t>(n));
  errno = saved;
}
