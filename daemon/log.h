// Log output: every event is one line written with one write to fd 2.
#ifndef DROPMOAT_DAEMON_LOG_H_
#define DROPMOAT_DAEMON_LOG_H_

extern int g_logfd;  // log file descriptor, 0 until OpenLog opened it

// Local time of now, "YYYY-MM-DDTHH:MM:SS.uuuuuu" in a static buffer.
const char* GetTimestamp();

// Formats with the daemon's own directives (%s %#s %d %ld %o %x %hhu) into an
// 8000-byte stack buffer and writes it to fd 2 in one call. Async-signal-safe.
void LogPrint(const char* fmt, ...);

// A log line: timestamp, source file, line, then the message.
#define LOG(FMT, ...) \
  LogPrint("%s %s:%d] " FMT, GetTimestamp(), __FILE__, __LINE__ __VA_OPT__(,) __VA_ARGS__)

// A plain message: no prefix.
#define PLAIN(FMT, ...) LogPrint(FMT __VA_OPT__(,) __VA_ARGS__)

void OpenLog();
void UseLog();

// Check failure: report "unassert(COND) failed" and end the process at once.
[[noreturn]] void CheckFailed(const char* file, int line, const char* cond);
#define UNASSERT(COND) \
  do { if (!(COND)) CheckFailed(__FILE__, __LINE__, #COND); } while (0)

#endif
