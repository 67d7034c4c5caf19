// What wakes the record of bans (ban_record.h) for its own work on a host
// without epoll, timerfd and pidfd (the BSDs and macOS): a one-shot
// interval timer for the sync window, and the compaction child's end. Each
// comes as a signal (SIGALRM, SIGCHLD) whose handler only sets a flag; the
// receive loop waits with every signal blocked but in its ppoll, so the
// signal ends that wait, and the flag is what the back-end's Pending says.
#ifndef DROPMOAT_DAEMON_RECORD_WAKE_H_
#define DROPMOAT_DAEMON_RECORD_WAKE_H_

#include <cstdint>

// Installs the two handlers (restarting, so that no other call sees
// EINTR). False with errno when one could not be installed.
bool SetUpRecordWake();
// Starts the timer: SIGALRM in MILLIS milliseconds (at least 1), once.
// False with errno when it could not be set.
bool ArmRecordAlarm(uint64_t millis);
// Whether a signal came since the last TakeRecordWake.
bool RecordWoken();
// Clears the flags; true when the timer had fired among them.
bool TakeRecordWake();

#endif
