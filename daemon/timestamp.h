// Timestamp of a given clock reading; GetTimestamp (log.h) reads the clock.
#ifndef DROPMOAT_DAEMON_TIMESTAMP_H_
#define DROPMOAT_DAEMON_TIMESTAMP_H_

#include <ctime>

// "YYYY-MM-DDTHH:MM:SS.uuuuuu" of ts in local time, in GetTimestamp's static
// buffer. The local time is converted only when the seconds differ from the
// previous call's; otherwise the kept conversion is reused.
const char* TimestampAt(struct timespec ts);

#endif
