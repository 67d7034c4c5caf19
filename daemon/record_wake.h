// What wakes the record of bans (ban_record.h) when its compaction child
// ends, on a host without pidfd (the BSDs and macOS): the child's SIGCHLD,
// whose handler only sets a flag. The receive loop waits with every signal
// blocked but in its ppoll, so the signal ends that wait, and the flag is
// what the back-end's Pending says. (Such a host has no timerfd either: the
// record reaches the disk at every commit there, not within a window.)
#ifndef DROPMOAT_DAEMON_RECORD_WAKE_H_
#define DROPMOAT_DAEMON_RECORD_WAKE_H_

// Installs the handler (restarting, so that no other call sees EINTR).
// False with errno when it could not be installed.
bool SetUpRecordWake();
// Whether a child ended since the last TakeRecordWake.
bool RecordWoken();
// Clears the flag, before the work it asks for, so that a child that ends
// during that work is seen at the next turn.
void TakeRecordWake();

#endif
