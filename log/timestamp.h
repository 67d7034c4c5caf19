// Log timestamps: of now (GetTimestamp), or of a given clock reading.
#ifndef DROPMOAT_LOG_TIMESTAMP_H_
#define DROPMOAT_LOG_TIMESTAMP_H_

#include <csignal>
#include <ctime>

// Local time of now, "YYYY-MM-DDTHH:MM:SS.uuuuuu" in a static buffer.
const char* GetTimestamp();

// "YYYY-MM-DDTHH:MM:SS.uuuuuu" of ts in local time, in GetTimestamp's static
// buffer. The local time is converted only when the seconds differ from the
// previous call's; otherwise the kept conversion is reused.
const char* TimestampAt(struct timespec ts);

// Bumped by every TimestampAt. A handler runs to its end before the code it
// interrupted goes on, so code that finds the count unchanged across a copy
// of the kept time or of the text knows that no handler rewrote them
// meanwhile; otherwise it copies again. Without this, a handler striking
// mid-copy leaves a text made of two instants (at a minute's turn,
// 12:01:09 from 12:00:59 and 12:01:00). TimestampAt guards its own copies;
// LogPrint guards its reading of the text.
extern volatile sig_atomic_t g_timestamp_generation;

#endif
