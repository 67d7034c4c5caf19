#include "daemon/pid_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/check.h"
#include "daemon/exit_status.h"
#include "daemon/lifecycle.h"
#include "daemon/log.h"
#include "daemon/settings.h"
#include "sys/host.h"

namespace {

int g_pidfd = -1;     // the open pid file
bool g_pidowned;      // we hold its lock and wrote our pid into it

// How long an old instance gets to decide what it has queued and end after
// SIGTERM, and then after SIGKILL, before a successor gives up.
constexpr int kTermWaitMs = 3000;
constexpr int kKillWaitMs = 1000;
// How many instances in turn a successor takes over from (others starting
// at the same moment) before it gives up.
constexpr int kMaxHolders = 8;

struct flock Byte(short type, off_t start) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  return fl;
}

bool TryLock() {
  struct flock fl = Byte(F_WRLCK, 0);
  return fcntl(g_pidfd, F_SETLK, &fl) == 0;
}

// The process that holds the lock: 0 when none does, -1 when one does that
// this process cannot see (in another pid namespace). *shared is set when
// it holds a read lock, which no instance ever takes.
pid_t LockHolder(bool* shared = nullptr) {
  struct flock fl = Byte(F_WRLCK, 0);
  if (fcntl(g_pidfd, F_GETLK, &fl) == -1 || fl.l_type == F_UNLCK) return 0;
  if (shared) *shared = fl.l_type == F_RDLCK;
  return fl.l_pid > 0 ? fl.l_pid : -1;
}

// Anyone who may read the pid file may put a read lock on it, and so keep
// every instance from the write lock. No instance holds this file then (its
// write lock would have kept the read lock out): a fresh file, locked before
// it is renamed over the path, takes its place.
bool ReplacePidFile() {
  char tmp[PATH_MAX];
  if (snprintf(tmp, sizeof(tmp), "%s.%d.new", g_pidname, static_cast<int>(getpid())) >=
      static_cast<int>(sizeof(tmp))) {
    return false;
  }
  unlink(tmp);
  int fd = open(tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd == -1) return false;
  struct flock fl = Byte(F_WRLCK, 0);
  if (fcntl(fd, F_SETLK, &fl) == -1 || rename(tmp, g_pidname) == -1) {
    unlink(tmp);
    close(fd);
    return false;
  }
  close(g_pidfd);
  g_pidfd = fd;
  return true;
}

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The leading decimal number of the text, as atoi reads it, or 0 when it
// does not fit an int: an int cut from a longer number could be any pid.
int LeadingPid(const char* text) {
  errno = 0;
  long v = strtol(text, nullptr, 10);
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) v = 0;
  errno = 0;
  return static_cast<int>(v);
}

// Sends sig to pid only while it still holds the lock. Through its pidfd
// when there is one, which names that very process: a pid freed and taken
// again meanwhile gets nothing. False when nothing was sent or it failed.
//
// Without a pidfd (the BSDs and macOS have none; an old Linux kernel) the
// pid is signalled with kill, and what rules out a pid taken again is the
// lock: it was held by pid just before (F_GETLK), and the pid file is
// claimed only once the lock is free (TryLock), never because a signal
// went out. What remains is the moment between that F_GETLK and the kill:
// if the holder ends within it and the kernel hands its pid to a new
// process before the kill, that process gets the signal. A kernel that
// gives out pids in turn does so only after a whole round of them; one that
// picks them at random must pick that very pid in that moment.
bool SignalHolder(pid_t pid, int pidfd, int sig) {
  if (LockHolder() != pid) return false;
  long rc = pidfd >= 0 ? syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) : kill(pid, sig);
  if (rc == 0) return true;
  if (errno != ESRCH) {
    LOG("kill -%s %d failed: %s\n", sig == SIGKILL ? "KILL" : "TERM", static_cast<int>(pid),
        strerror(errno));
  }
  errno = 0;
  return false;
}

// What a pid file nobody holds names: no instance, whatever the number.
void ReportStaleText() {
  int fd = g_pidfd;
  char buf[12] = {};
  ssize_t rc;
  UNASSERT((rc = pread(fd, buf, 11, 0)) != -1);
  if (rc <= 0) return;
  int pid = LeadingPid(buf);
  if (pid <= 0 || pid == getpid()) {
    LOG("pid file %#s names no other process: nothing to signal\n", g_pidname);
  } else {
    LOG("pid file %#s names process %d, which does not hold its lock: not signalling it\n",
        g_pidname, pid);
  }
}

// Waits for the lock, ending each holder in turn.
PidTakeover TakeLock() {
  if (TryLock()) {
    ReportStaleText();
    return kPidOurs;
  }
  struct stat st;
  UNASSERT(!fstat(g_pidfd, &st));
  bool foreign = st.st_uid != geteuid();
  pid_t last = 0;
  int pidfd = -1, holders = 0;
  bool killed = false;
  long long deadline = NowMs() + kTermWaitMs;
  for (;;) {
    if (TryLock()) break;
    if (g_shutdown) {
      if (pidfd >= 0) close(pidfd);
      return kPidStopped;
    }
    bool shared = false;
    pid_t holder = LockHolder(&shared);
    if (holder > 0 && shared) {
      LOG("error: pid file %#s is read-locked by process %d, which is no dropmoatd: "
          "not signalling it\n",
          g_pidname, static_cast<int>(holder));
      if (pidfd >= 0) close(pidfd);
      pidfd = -1;
      if (ReplacePidFile()) return kPidOurs;
      break;
    }
    if (holder > 0 && holder != last) {
      if (++holders > kMaxHolders) break;
      last = holder;
      killed = false;
      deadline = NowMs() + kTermWaitMs;
      if (pidfd >= 0) close(pidfd);
      pidfd = -1;
      if (foreign) {
        // A file another user made and locks names a process of theirs.
        LOG("error: pid file %#s is owned by user %d: not signalling %d\n", g_pidname,
            static_cast<int>(st.st_uid), static_cast<int>(holder));
      } else {
        LOG("killing old dropmoatd process %d\n", static_cast<int>(holder));
        // No pidfd (an old kernel, or a host that has none): the plain
        // pid, checked just before.
        if (!HostIsBsd(CurrentHost())) {
          pidfd = static_cast<int>(syscall(SYS_pidfd_open, holder, 0));
        }
        errno = 0;
        SignalHolder(holder, pidfd, SIGTERM);
      }
    } else if (NowMs() >= deadline) {
      if (killed || foreign || holder <= 0) break;
      SignalHolder(holder, pidfd, SIGKILL);
      killed = true;
      deadline = NowMs() + kKillWaitMs;
    }
    UninterruptibleSleep(2);
  }
  if (pidfd >= 0) close(pidfd);
  if (TryLock()) return kPidOurs;
  pid_t holder = LockHolder();
  if (holder > 0) {
    LOG("error: pid file %#s stays locked by process %d\n", g_pidname, static_cast<int>(holder));
  } else {
    LOG("error: pid file %#s stays locked by a process in another pid namespace\n", g_pidname);
  }
  return kPidRefused;
}

// The path still names the file we hold (an instance that stopped may have
// removed it while we waited for its lock).
bool PidFileIsAtPath() {
  struct stat held, named;
  if (fstat(g_pidfd, &held) != 0) return false;
  if (fstatat(AT_FDCWD, g_pidname, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Opens the pid file into g_pidfd, or logs why it cannot and returns false.
bool OpenPidFileFd() {
  // The pid file may sit in a directory that others can write. A symbolic
  // link planted at the path is refused (O_NOFOLLOW); a hard link or a
  // special file would make us truncate or write what they chose. Not
  // inherited by the firewall tools: the lock must end with this process.
  int fd = open(g_pidname, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd == -1) {
    LOG("error: open(%#s) failed: %s\n", g_pidname, strerror(errno));
    return false;
  }
  struct stat st;
  UNASSERT(!fstat(fd, &st));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    LOG("error: pid file %#s is not a regular file with one link\n", g_pidname);
    UNASSERT(!close(fd));
    return false;
  }
  g_pidfd = fd;
  return true;
}

}  // namespace

void OpenPidFile() {
  if (!g_pidname) return;
  if (!OpenPidFileFd()) _exit(kExitNoPlace);
}

int PidFileFd() {
  return g_pidfd;
}

PidTakeover WritePid() {
  if (!g_pidname) return kPidOurs;
  if (g_pidfd < 0) OpenPidFile();
  for (int attempt = 0;; ++attempt) {
    PidTakeover got = TakeLock();
    if (got != kPidOurs) return got;
    if (PidFileIsAtPath()) break;
    // Closing drops our locks on the old file; the new one is taken anew.
    int fd = g_pidfd;
    g_pidfd = -1;
    UNASSERT(!close(fd));
    if (attempt == 3) {
      LOG("error: pid file %#s keeps changing\n", g_pidname);
      return kPidRefused;
    }
    // By now the socket may be ours at the path: a failure here is a
    // refused takeover, so that the caller gives the path back.
    if (!OpenPidFileFd()) return kPidRefused;
  }
  int fd = g_pidfd;
  char buf[12];
  ssize_t rc;
  snprintf(buf, sizeof(buf), "%d", static_cast<int>(getpid()));
  UNASSERT(!ftruncate(fd, 0));
  if ((rc = pwrite(fd, buf, strlen(buf), 0)) != static_cast<ssize_t>(strlen(buf))) {
    CheckFailed(__FILE__, __LINE__, "(rc = pwrite(fd, buf, strlen(buf), 0)) == strlen(buf)");
  }
  g_pidowned = true;
  return kPidOurs;
}

void RemovePidFile() {
  if (!g_pidowned) return;
  if (PidFileIsAtPath()) {
    Unlink(g_pidname);
  } else {
    LOG("pid file %#s is no longer this process's: left in place\n", g_pidname);
  }
}
