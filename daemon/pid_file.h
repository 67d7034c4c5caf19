// The pid file, through which a new instance takes over from an old one.
//
// A living instance holds a write lock (a POSIX record lock) on byte 0 of
// its pid file; the kernel drops it when the process ends, however it ends.
// So a lock that is held names a living instance, and the kernel tells which
// process holds it (F_GETLK): that is the process a successor signals, never
// a number read from the file, which may be stale or any process's by now.
// Byte 1 serves the handover of the socket path (handover.h).
#ifndef DROPMOAT_DAEMON_PID_FILE_H_
#define DROPMOAT_DAEMON_PID_FILE_H_

// What became of the takeover of the pid file.
enum PidTakeover {
  kPidOurs,     // ours (or there is no pid file)
  kPidStopped,  // a termination signal came first: a newer instance takes over
  kPidRefused,  // the lock stays held or the file keeps changing (logged)
};

// Opens the pid file (when there is one) and checks it is a plain file;
// exits 4 when it cannot be opened. Signals nobody yet.
void OpenPidFile();
// The open pid file, or -1.
int PidFileFd();
// Takes over from the instance holding the pid file's lock, if any: SIGTERM
// to the holder, a bounded wait for the lock, SIGKILL to a holder that
// keeps it; then writes our pid.
PidTakeover WritePid();
// Removes the pid file, only while it is the one this process holds.
void RemovePidFile();

#endif
