// Log output: every event is one line written with one write to fd 2. The
// daemon's messages and the run time's traces both go through here.
#ifndef DROPMOAT_LOG_LOG_H_
#define DROPMOAT_LOG_LOG_H_

#include <atomic>
#include <csignal>
#include <cstddef>

#include "log/timestamp.h"  // GetTimestamp, which LOG writes first

// Lines that could not be written since the last report of them.
extern std::atomic<int> g_lostlines;
// Every line that could not be written, reported or not.
extern std::atomic<unsigned long> g_lostlines_total;
// While a detached daemon starts: the pipe to the process that started it,
// which shows every line too; -1 otherwise.
extern int g_startfd;
// Bumped whenever a reopen puts a new file on descriptor 2.
extern volatile sig_atomic_t g_logswaps;

// Formats with the log's own directives (%s %#s %d %ld %o %x %hhu) into an
// 8000-byte stack buffer and writes it to fd 2 in one call. Async-signal-safe.
void LogPrint(const char* fmt, ...);

// Writes one line to fd whole, or (when it cannot) leaves no part of it in
// a regular file; true when it went out whole. Async-signal-safe.
bool WriteLine(int fd, const char* p, size_t n);

// A log line: timestamp, source file, line, then the message.
#define LOG(FMT, ...) \
  LogPrint("%s %s:%d] " FMT, GetTimestamp(), __FILE__, __LINE__ __VA_OPT__(,) __VA_ARGS__)

// A plain message: no prefix.
#define PLAIN(FMT, ...) LogPrint(FMT __VA_OPT__(,) __VA_ARGS__)

#endif
