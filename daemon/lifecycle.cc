// Start-up and shutdown steps around the receive loop, and the handover
// between an old and a new instance through the pid file.
#include "daemon/lifecycle.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/log.h"
#include "daemon/options.h"
#include "daemon/settings.h"

volatile sig_atomic_t g_shutdown;

void CloseInheritedFds() {
  if (close_range(3, ~0u, 0) != 0) {
    for (int fd = 3; fd <= 255; ++fd) close(fd);
  }
  // A standard descriptor that the starter left closed would be taken by the
  // next file opened (the pid file, the socket): log lines would land in it
  // and firewall tools would inherit it. Taken in order from 0 up, a closed
  // number is the lowest free one, so open gives exactly that number.
  int saved = errno;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null != -1 && null != fd) close(null);
  }
  errno = saved;
}

void RequireRoot() {
  if (geteuid() == 0) return;
  PLAIN("error: need root privileges\n");
  ShowUsage(2, 2);
}

// The steps of daemon(0, 0), spelled out so that each failure is ours to
// report: fork, new session, "/" as working directory, /dev/null as 0-2.
void Daemonize() {
  if (!g_daemonize) return;
  pid_t pid = fork();
  if (pid == -1) {
    PLAIN("error: daemon() failed: %s\n", strerror(errno));
    ShowUsage(2, 4);
  }
  if (pid) _exit(0);
  if (setsid() == -1) {
    PLAIN("error: daemon() failed: %s\n", strerror(errno));
    ShowUsage(2, 4);
  }
  UNASSERT(!chdir("/"));
  int fd = open("/dev/null", O_RDWR);
  if (fd == -1) return;
  UNASSERT(dup2(fd, 0) == 0);
  UNASSERT(dup2(fd, 1) == 1);
  UNASSERT(dup2(fd, 2) == 2);
  if (fd > 2) UNASSERT(!close(fd));
}

void UninterruptibleSleep(int millis) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += millis / 1000;
  deadline.tv_nsec += (millis % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    errno = 0;
  }
}

namespace {

// Ends an old instance: it gets SIGTERM and 100 ms to leave on its own.
void KillOld(int pid) {
  if (kill(pid, SIGTERM) == 0) {
    UninterruptibleSleep(100);
    if (kill(pid, SIGKILL) == -1 && errno != ESRCH) {
      LOG("kill -KILL %d failed: %s\n", pid, strerror(errno));
    }
  } else if (errno != ESRCH) {
    LOG("kill -TERM %d failed: %s\n", pid, strerror(errno));
  }
  errno = 0;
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

// Reads up to size-1 bytes of a small file and terminates them; false when
// the file cannot be opened or read.
bool ReadSmallFile(const char* path, char* buf, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd == -1) return false;
  ssize_t n = read(fd, buf, size - 1);
  close(fd);
  if (n < 0) return false;
  buf[n] = 0;
  return true;
}

// When process pid started, in clock ticks since the epoch, from its
// starttime (field 22 of /proc/PID/stat, ticks since boot) and the boot time
// in /proc/stat. False where /proc cannot tell (no /proc, no such process).
bool ProcessStartTicks(int pid, long long* ticks) {
  char path[32], buf[1024];
  snprintf(path, sizeof(path), "/proc/%d/stat", pid);
  if (!ReadSmallFile(path, buf, sizeof(buf))) return false;
  // The command name (field 2) may hold spaces and parentheses: count the
  // fields from the last ')', which is followed by field 3.
  const char* p = strrchr(buf, ')');
  if (!p) return false;
  ++p;
  for (int field = 3; field < 22; ++field) {
    p = strchr(p + 1, ' ');
    if (!p) return false;
  }
  char* end;
  unsigned long long since_boot = strtoull(p + 1, &end, 10);
  if (end == p + 1) return false;

  // Lines of /proc/stat can be long (the interrupt counters): read it line
  // by line rather than into a fixed buffer.
  FILE* f = fopen("/proc/stat", "re");
  if (!f) return false;
  long long btime = -1;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, f) != -1) {
    if (sscanf(line, "btime %lld", &btime) == 1) break;
  }
  free(line);
  fclose(f);
  if (btime < 0) return false;
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) return false;
  *ticks = btime * hz + static_cast<long long>(since_boot);
  return true;
}

// A process that started after the pid file was last written cannot be the
// instance that wrote it: its pid was reused (after that instance ended, or
// after a reboot). The boot time has whole seconds only, so two seconds of
// slack keep a real instance from looking younger than its own file.
bool StartedAfterWrite(int pid, const struct stat& st) {
  long long start;
  bool known = ProcessStartTicks(pid, &start);
  errno = 0;
  if (!known) return false;
  long hz = sysconf(_SC_CLK_TCK);
  return start > (static_cast<long long>(st.st_mtim.tv_sec) + 2) * hz;
}

}  // namespace

void WritePid() {
  if (!g_pidname) return;
  // The pid file may sit in a directory that others can write. A symbolic
  // link planted at the path is refused (O_NOFOLLOW); a hard link or a
  // special file would make us truncate or write what they chose; and a
  // file of theirs names a process of their choosing.
  int fd = open(g_pidname, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (fd == -1) {
    LOG("error: open(%#s) failed: %s\n", g_pidname, strerror(errno));
    _exit(4);
  }
  struct stat st;
  UNASSERT(!fstat(fd, &st));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    LOG("error: pid file %#s is not a regular file with one link\n", g_pidname);
    _exit(4);
  }
  char buf[12] = {};
  ssize_t rc;
  UNASSERT((rc = pread(fd, buf, 11, 0)) != -1);
  if (rc > 0) {
    int pid = LeadingPid(buf);
    if (pid <= 0 || pid == getpid()) {
      LOG("pid file %#s names no other process: nothing to signal\n", g_pidname);
    } else if (st.st_uid != geteuid()) {
      LOG("error: pid file %#s is owned by user %d: not signalling %d\n", g_pidname,
          static_cast<int>(st.st_uid), pid);
    } else if (StartedAfterWrite(pid, st)) {
      LOG("pid file %#s names process %d, which started after the file was written: "
          "not signalling it\n",
          g_pidname, pid);
    } else {
      LOG("killing old dropmoatd process %d\n", pid);
      KillOld(pid);
    }
  }
  snprintf(buf, sizeof(buf), "%d", static_cast<int>(getpid()));
  UNASSERT(!ftruncate(fd, 0));
  if ((rc = pwrite(fd, buf, strlen(buf), 0)) != static_cast<ssize_t>(strlen(buf))) {
    CheckFailed(__FILE__, __LINE__, "(rc = pwrite(fd, buf, strlen(buf), 0)) == strlen(buf)");
  }
  UNASSERT(!close(fd));
}

void Unlink(const char* path) {
  if (!path) return;
  if (unlink(path) == 0) {
    LOG("deleted %s\n", path);
    return;
  }
  if (errno != ENOENT) LOG("error: unlink(%#s) failed: %s\n", path, strerror(errno));
  errno = 0;
}

void OnTerm(int sig) {
  const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "SIGINT";
  LOG("got %s\n", name);
  g_shutdown = sig;
}

void ListenForTerm() {
  struct sigaction sa = {};
  sa.sa_handler = OnTerm;  // no SA_RESTART: a waiting read returns EINTR
  sigemptyset(&sa.sa_mask);
  UNASSERT(!sigaction(SIGTERM, &sa, 0));
  UNASSERT(!sigaction(SIGHUP, &sa, 0));
  UNASSERT(!sigaction(SIGINT, &sa, 0));
}
