#include "daemon/handover.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/check.h"
#include "daemon/exit_status.h"
#include "daemon/lifecycle.h"
#include "daemon/log.h"
#include "daemon/pid_file.h"
#include "daemon/settings.h"

namespace {

// The socket file this process made, to tell it from a successor's.
struct stat g_sockfile;
bool g_sockmade;
// Until the takeover is decided: the socket's directory, its name there,
// and the second names of our socket and of the one we replaced ("" for
// none).
int g_sockdirfd = -1;
const char* g_sockbase;
char g_keepname[32];
char g_oldname[32];

bool IsOurs(int dirfd, const char* name) {
  struct stat st;
  return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == g_sockfile.st_dev && st.st_ino == g_sockfile.st_ino;
}

// The takeover is decided: the second names are gone.
void EndHandover() {
  UNASSERT(!close(g_sockdirfd));
  g_sockdirfd = -1;
  g_keepname[0] = '\0';
  g_oldname[0] = '\0';
}

}  // namespace

void LockSocketPath(bool lock) {
  int fd = PidFileFd();
  if (fd < 0) return;
  struct flock fl = {};
  fl.l_type = lock ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  // Held only for a rename or an unlink, so the wait is short. Bounded all
  // the same: a read lock that anyone may put on the file must not hold the
  // daemon up; after a second it goes on without.
  for (int i = 0; i < 500 && fcntl(fd, F_SETLK, &fl) == -1; ++i) UninterruptibleSleep(2);
  errno = 0;
}

bool PutSocketAtPath(int dirfd, const char* tmp, const char* base, const struct stat& made,
                     bool* replaced) {
  g_keepname[0] = '\0';
  g_oldname[0] = '\0';
  // Our socket's second name, to put it back if a loser's replaces it.
  if (g_pidname) {
    snprintf(g_keepname, sizeof(g_keepname), ".dropmoatd-%d.keep", static_cast<int>(getpid()));
    unlinkat(dirfd, g_keepname, 0);
    if (linkat(dirfd, tmp, dirfd, g_keepname, 0) == -1) g_keepname[0] = '\0';
  }
  LockSocketPath(true);
  struct stat old;
  *replaced = fstatat(dirfd, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
  // And one of the socket it replaces, to give the path back to that.
  if (g_keepname[0] && *replaced && S_ISSOCK(old.st_mode)) {
    snprintf(g_oldname, sizeof(g_oldname), ".dropmoatd-%d.old", static_cast<int>(getpid()));
    unlinkat(dirfd, g_oldname, 0);
    if (linkat(dirfd, base, dirfd, g_oldname, 0) == -1) g_oldname[0] = '\0';
  }
  if (renameat(dirfd, tmp, dirfd, base) == -1) {
    SavedErrno saved;
    LockSocketPath(false);
    if (g_keepname[0]) unlinkat(dirfd, g_keepname, 0);
    if (g_oldname[0]) unlinkat(dirfd, g_oldname, 0);
    return false;
  }
  LockSocketPath(false);
  g_sockfile = made;
  g_sockmade = true;
  g_sockdirfd = dirfd;
  g_sockbase = base;
  return true;
}

void TakeOver() {
  PidTakeover got = WritePid();
  if (got == kPidRefused) {
    GiveBackSocketPath();
    _exit(kExitNoPlace);
  }
  ClaimSocketPath(got == kPidOurs);
}

void ClaimSocketPath(bool won) {
  if (g_sockdirfd == -1) return;
  LockSocketPath(true);
  if (g_keepname[0]) {
    if (won && !IsOurs(g_sockdirfd, g_sockbase) &&
        renameat(g_sockdirfd, g_keepname, g_sockdirfd, g_sockbase) == 0) {
      LOG("put the socket back at %s\n", g_sockname);
    } else {
      unlinkat(g_sockdirfd, g_keepname, 0);
    }
  }
  if (g_oldname[0]) unlinkat(g_sockdirfd, g_oldname, 0);
  LockSocketPath(false);
  EndHandover();
  errno = 0;
}

void GiveBackSocketPath() {
  if (g_sockdirfd == -1) return;
  LockSocketPath(true);
  if (IsOurs(g_sockdirfd, g_sockbase)) {
    if (!g_oldname[0] || renameat(g_sockdirfd, g_oldname, g_sockdirfd, g_sockbase) != 0) {
      unlinkat(g_sockdirfd, g_sockbase, 0);
    }
  }
  if (g_oldname[0]) unlinkat(g_sockdirfd, g_oldname, 0);
  if (g_keepname[0]) unlinkat(g_sockdirfd, g_keepname, 0);
  LockSocketPath(false);
  EndHandover();
}

void RemoveSocketFile() {
  if (!g_sockmade) return;
  LockSocketPath(true);
  struct stat st;
  if (fstatat(AT_FDCWD, g_sockname, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (st.st_dev == g_sockfile.st_dev && st.st_ino == g_sockfile.st_ino) {
      Unlink(g_sockname);
    } else {
      LOG("socket file %s is no longer this process's: left in place\n", g_sockname);
    }
  }
  LockSocketPath(false);
  errno = 0;
}

bool SocketPathIsOurs() {
  if (!g_sockmade) return false;
  SavedErrno saved;
  struct stat st;
  return fstatat(AT_FDCWD, g_sockname, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == g_sockfile.st_dev && st.st_ino == g_sockfile.st_ino;
}
