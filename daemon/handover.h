// The handover of the socket path between an old and a new instance.
//
// A new instance puts its socket at the path before it takes the pid file
// over (pid_file.h), in one rename, so that senders find a socket there all
// the time: the old instance's until the rename, the new one's after it.
// Every change of the path (that rename, a put-back, a give-back, the
// removal at the end) is made under a short write lock on byte 1 of the pid
// file, so that an instance that removes its own socket file cannot remove
// a successor's that is put there in the same moment. Without a pid file
// there is no lock, and the last instance to start has the path.
//
// Until the takeover is decided, two second names in the socket's
// directory keep what may have to be put back:
// - .dropmoatd-PID.keep names our socket. An instance started in the same
//   moment may put its socket at the path after ours and then lose the pid
//   file to us: the winner puts its own socket back (ClaimSocketPath).
// - .dropmoatd-PID.old names the socket we replaced. When we cannot take
//   over after all, the path gets it back, but only while the path still
//   names our socket: a file someone else put there since is left alone
//   (GiveBackSocketPath).
// Both names go as soon as the takeover is decided either way.
#ifndef DROPMOAT_DAEMON_HANDOVER_H_
#define DROPMOAT_DAEMON_HANDOVER_H_

#include <sys/stat.h>

// Holds or releases the lock around a change of the socket path.
void LockSocketPath(bool lock);
// Puts the socket file TMP in the directory DIRFD at the path's name BASE
// there, in place of whatever was there (*REPLACED tells whether anything
// was), and remembers it as ours by MADE, its status taken when it was
// bound; DIRFD is kept until the takeover is decided. False with errno
// when the rename failed: the path is as it was.
bool PutSocketAtPath(int dirfd, const char* tmp, const char* base, const struct stat& made,
                     bool* replaced);
// Takes over from the instance holding the pid file (WritePid), then claims
// the path (won) or leaves it to the newer instance that stopped us; when
// the takeover fails, gives the path back and exits 4.
void TakeOver();
// Once the pid file is taken over (WON) or lost: puts our socket back at
// the path if an instance that lost put its own there meanwhile.
void ClaimSocketPath(bool won);
// When the takeover fails: the path gets back the socket it had before.
void GiveBackSocketPath();
// Removes the socket file, only while it is still the one this process made.
void RemoveSocketFile();
// True while the path names the socket file this process made: false once
// a successor has put its own there (or the file is gone), when no sender
// that goes by the path reaches this process's socket any more.
bool SocketPathIsOurs();

#endif
