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

// Writes COUNT lines at P, line i ending at offset ENDS[i], in as few
// writes as it can (one when the whole goes in), each line whole or, as
// with WriteLine, not at all; returns how many could not be written.
size_t WriteLines(int fd, const char* p, const size_t* ends, size_t count);

// Lines kept together: from LogBegin to LogEnd the lines LogPrint makes are
// kept, in order, and written many in one write at LogEnd, or earlier when
// the room for them is full. Each goes out whole or is counted lost, as a
// line on its own would. For the main flow with every signal blocked, so
// that no handler's line comes between them; a line logged meanwhile from
// a handler all the same goes among them whole, or out on its own.
void LogBegin();
void LogEnd();

// A log line: timestamp, source file, line, then the message.
#define LOG(FMT, ...) \
  LogPrint("%s %s:%d] " FMT, GetTimestamp(), __FILE__, __LINE__ __VA_OPT__(,) __VA_ARGS__)

// A plain message: no prefix.
#define PLAIN(FMT, ...) LogPrint(FMT __VA_OPT__(,) __VA_ARGS__)

#endif
