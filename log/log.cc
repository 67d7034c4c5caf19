// Log output. One line, one buffer on the stack, one write: lines from the
// termination handler and the main flow never mix, and appends to the log
// file stay whole. Nothing here allocates or locks. The lines of a batch
// (LogBegin to LogEnd) go out together, many lines in one write.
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
#include <cstring>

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

size_t WriteLines(int fd, const char* p, const size_t* ends, size_t count) {
  size_t lost = 0, done = 0;  // bytes of P written or given up
  size_t first = 0;           // the first line not yet out
  while (first < count) {
    sig_atomic_t gen = g_logswaps;
    size_t n = ends[count - 1] - done;
    ssize_t rc;
    do {
      rc = write(fd, p + done, n);
    } while (rc == -1 && errno == EINTR);  // nothing written yet
    if (rc == static_cast<ssize_t>(n)) break;
    if (rc <= 0) return lost + count - first;
    // The lines that went out whole, then the one the write cut, which is
    // finished or taken back as WriteLine does with a line of its own.
    size_t at = done + static_cast<size_t>(rc);
    while (ends[first] <= at) ++first;
    size_t start = first ? ends[first - 1] : 0;
    struct stat st;
    if (at == start) {
      // Cut between two lines: nothing to finish.
    } else if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      sigset_t all, saved;
      sigfillset(&all);
      sigprocmask(SIG_SETMASK, &all, &saved);
      if (g_logswaps == gen) TakeBack(fd, static_cast<ssize_t>(at - start));
      sigprocmask(SIG_SETMASK, &saved, nullptr);
      ++lost;
      ++first;
    } else {
      if (!WriteRest(fd, p + at, ends[first] - at)) ++lost;
      ++first;
    }
    done = first ? ends[first - 1] : 0;
  }
  return lost;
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

// The lines kept between LogBegin and LogEnd: their text, and where each
// ends in it.
constexpr size_t kKeptBytes = 65536;
constexpr size_t kKeptLines = 1024;
char g_kept[kKeptBytes];
size_t g_kept_ends[kKeptLines];
size_t g_kept_count;
volatile sig_atomic_t g_keeping;
// The kept lines are being changed or written: a handler's line that
// strikes then goes out on its own.
volatile sig_atomic_t g_kept_busy;

// Writes the kept lines out, in one write where it can; g_kept_busy is set.
void WriteKept() {
  if (g_kept_count == 0) return;
  ReportLostLines();
  size_t lost = WriteLines(2, g_kept, g_kept_ends, g_kept_count);
  if (lost) {
    g_lostlines.fetch_add(static_cast<int>(lost), std::memory_order_relaxed);
    g_lostlines_total.fetch_add(lost, std::memory_order_relaxed);
  }
  if (g_startfd >= 0) WriteLines(g_startfd, g_kept, g_kept_ends, g_kept_count);
  g_kept_count = 0;
}

// Keeps the line P[0..N) with those before it while a batch is open;
// false when the line is to be written now.
bool KeepLine(const char* p, size_t n) {
  if (!g_keeping || g_kept_busy) return false;
  g_kept_busy = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  size_t used = g_kept_count ? g_kept_ends[g_kept_count - 1] : 0;
  if (used + n > kKeptBytes || g_kept_count == kKeptLines) {
    WriteKept();
    used = 0;
  }
  memcpy(g_kept + used, p, n);
  g_kept_ends[g_kept_count++] = used + n;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_kept_busy = 0;
  return true;
}

}  // namespace

void LogBegin() {
  g_keeping = 1;
}

void LogEnd() {
  int saved = errno;
  g_kept_busy = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  WriteKept();
  g_keeping = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_kept_busy = 0;
  errno = saved;
}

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
  const char* line = text;
  size_t len = static_cast<size_t>(n);
  if (g_journal) {
    PriorityPrefix(LinePriority(text, len), buf);
    line = buf;
    len += 3;
  }
  if (KeepLine(line, len)) {
    errno = saved;
    return;
  }
  ReportLostLines();
  if (!WriteLine(2, line, len)) {
    g_lostlines.fetch_add(1, std::memory_order_relaxed);
    g_lostlines_total.fetch_add(1, std::memory_order_relaxed);
  }
  // Until a detached daemon is ready, its starter shows what it logs.
  if (g_startfd >= 0) WriteLine(g_startfd, text, static_cast<size_t>(n));
  errno = saved;
}
