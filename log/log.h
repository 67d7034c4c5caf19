// Log output: every event is one line written with one write to fd 2. The
// daemon's messages and the run time's traces both go through here.
#ifndef DROPMOAT_LOG_LOG_H_
#define DROPMOAT_LOG_LOG_H_

// Local time of now, "YYYY-MM-DDTHH:MM:SS.uuuuuu" in a static buffer.
const char* GetTimestamp();

// Formats with the log's own directives (%s %#s %d %ld %o %hhu) into an
// 8000-byte stack buffer and writes it to fd 2 in one call. Async-signal-safe.
void LogPrint(const char* fmt, ...);

// A log line: timestamp, source file, line, then the message.
#define LOG(FMT, ...) \
  LogPrint("%s %s:%d] " FMT, GetTimestamp(), __FILE__, __LINE__ __VA_OPT__(,) __VA_ARGS__)

// A plain message: no prefix.
#define PLAIN(FMT, ...) LogPrint(FMT __VA_OPT__(,) __VA_ARGS__)

#endif
