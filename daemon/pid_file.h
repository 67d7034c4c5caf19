// The pid file and the handover between an old and a new instance.
//
// A living instance holds a write lock (a POSIX record lock) on byte 0 of
// its pid file; the kernel drops it when the process ends, however it ends.
// So a lock that is held names a living instance, and the kernel tells which
// process holds it (F_GETLK): that is the process a successor signals, never
// a number read from the file, which may be stale or any process's by now.
// Byte 1 is a short lock around every change of the socket path, so that an
// instance that removes its own socket file cannot remove a successor's
// that is put there in the same moment.
#ifndef DROPMOAT_DAEMON_PID_FILE_H_
#define DROPMOAT_DAEMON_PID_FILE_H_

// Opens the pid file (when there is one) and checks it is a plain file;
// exits 4 when it cannot be opened. Signals nobody yet.
void OpenPidFile();
// Takes over from the instance holding the pid file's lock, if any: SIGTERM
// to the holder, a bounded wait for the lock, SIGKILL to a holder that
// keeps it; then writes our pid. True once it is ours (or there is none);
// false, without it, when a termination signal came first (a newer
// instance takes over).
bool WritePid();
// Holds or releases the lock around a change of the socket path.
void LockSocketPath(bool lock);
// Removes the pid file, only while it is the one this process holds.
void RemovePidFile();

#endif
