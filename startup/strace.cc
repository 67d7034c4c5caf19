// System-call trace. The program is linked with -Wl,--wrap=NAME for the
// calls of strace_calls.def, so the daemon's calls land here first; with
// --strace on, each writes one log line: the call's name, its arguments and
// its result, or -1 and the errno name. The line is built on the stack
// (log/line.h) and written through the log output, so tracing allocates
// nothing and keeps errno as the call left it. write is not wrapped: the log
// output itself uses it. The execve wrapper is also where a refused zav
// image gets its loader (zavexec.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "log/line.h"
#include "log/log.h"
#include "runtime/zavexec.h"
#include "startup/trace.h"
#include "sys/open_mode.h"

bool g_strace;

constexpr long kSysFchmodat2 = 452;  // not in this C library's headers yet

namespace {

bool g_tracing;  // a trace line is being written: calls it makes are not traced

constexpr size_t kLineSize = 600;

// The printers of the arguments (named in strace_calls.def).
void Int(Line* l, long v) { LineDec(l, v); }
void Id(Line* l, unsigned id) { LineDec(l, static_cast<int>(id)); }
void Flags(Line* l, unsigned v) { LineHex(l, v); }
void Ptr(Line* l, const void* p) { LineHex(l, reinterpret_cast<uintptr_t>(p)); }
void Mode(Line* l, mode_t mode) { LineOct(l, mode); }

// A path or other text, quoted, shortened past 200 bytes.
void Path(Line* l, const char* s) {
  if (!s) {
    LineStr(l, "NULL");
    return;
  }
  LineStr(l, "\"");
  size_t i = 0;
  for (; s[i] && i < 200; ++i) {
    char c = s[i];
    if (c == '"' || c == '\\') {
      char e[2] = {'\\', c};
      LinePut(l, e, 2);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      LineStr(l, "\\x");
      char e[2] = {"0123456789abcdef"[(c >> 4) & 15], "0123456789abcdef"[c & 15]};
      LinePut(l, e, 2);
    } else {
      LinePut(l, &c, 1);
    }
  }
  LineStr(l, s[i] ? "\"..." : "\"");
}

void Action(Line* l, const struct sigaction* sa) {
  if (!sa) {
    LineStr(l, "NULL");
    return;
  }
  LineStr(l, "{handler ");
  LineHex(l, reinterpret_cast<uintptr_t>(sa->sa_handler));
  LineStr(l, ", flags ");
  Flags(l, static_cast<unsigned>(sa->sa_flags));
  LineStr(l, "}");
}

void Sep(Line* l) { LineStr(l, ", "); }

// Starts a trace line; returns false (and the call is not traced) when
// tracing is off or this is a call the tracer itself made.
bool Begin(Line* l, const char* name) {
  if (!g_strace || g_tracing) return false;
  LineStr(l, name);
  LineStr(l, "(");
  return true;
}

// Writes the line; the calls the log output makes are not traced, and errno
// is left as the traced call left it (err).
void Emit(const Line& l, int err) {
  g_tracing = true;
  LogPrint("%s strace %s\n", GetTimestamp(), l.p);
  g_tracing = false;
  errno = err;
}

// Ends the line with the result and writes it.
void End(Line* l, long rc, int err) {
  LineStr(l, ") -> ");
  Int(l, rc);
  if (rc == -1) {
    LineStr(l, " ");
    const char* name = strerrorname_np(err);
    if (name) {
      LineStr(l, name);
    } else {
      Int(l, err);
    }
  }
  Emit(*l, err);
}

void Addr(Line* l, const struct sockaddr* sa, socklen_t len) {
  if (sa && sa->sa_family == AF_UNIX && len > offsetof(struct sockaddr_un, sun_path)) {
    const struct sockaddr_un* un = reinterpret_cast<const struct sockaddr_un*>(sa);
    char path[sizeof(un->sun_path) + 1];
    size_t n = len - offsetof(struct sockaddr_un, sun_path);
    if (n > sizeof(un->sun_path)) n = sizeof(un->sun_path);
    memcpy(path, un->sun_path, n);
    path[n] = '\0';
    LineStr(l, "{AF_UNIX, ");
    Path(l, path);
    LineStr(l, "}");
  } else if (sa) {
    LineStr(l, "{family ");
    Int(l, sa->sa_family);
    LineStr(l, "}");
  } else {
    LineStr(l, "NULL");
  }
  Sep(l);
  Int(l, len);
}

void Duration(Line* l, const struct timespec* t) {
  if (!t) {
    LineStr(l, "NULL");
    return;
  }
  LineStr(l, "{"), Int(l, t->tv_sec), LineStr(l, "s "), Int(l, t->tv_nsec), LineStr(l, "ns}");
}

void Argv(Line* l, char* const* v) {
  LineStr(l, "[");
  for (int i = 0; v && v[i] && i < 16; ++i) {
    if (i) Sep(l);
    Path(l, v[i]);
  }
  LineStr(l, "]");
}

}  // namespace

// The wrappers of one shape (CALLn): the real call, then its line.
#define STRACE_CALL(NAME, RESULT, PARAMS, ARGS, PRINT) \
  RESULT __real_##NAME PARAMS;                         \
  RESULT __wrap_##NAME PARAMS;                         \
  RESULT __wrap_##NAME PARAMS {                        \
    RESULT rc = __real_##NAME ARGS;                    \
    int err = errno;                                   \
    char buf[kLineSize];                               \
    Line l = LineIn(buf, sizeof(buf));                 \
    if (Begin(&l, #NAME)) {                            \
      PRINT;                                           \
      End(&l, rc, err);                                \
    }                                                  \
    return rc;                                         \
  }
#define CALL0(NAME, RESULT) STRACE_CALL(NAME, RESULT, (void), (), (void)0)
#define CALL1(NAME, RESULT, T1, P1) STRACE_CALL(NAME, RESULT, (T1 a1), (a1), P1(&l, a1))
#define CALL2(NAME, RESULT, T1, P1, T2, P2)                                  \
  STRACE_CALL(NAME, RESULT, (T1 a1, T2 a2), (a1, a2),                        \
              (P1(&l, a1), Sep(&l), P2(&l, a2)))
#define CALL3(NAME, RESULT, T1, P1, T2, P2, T3, P3)                          \
  STRACE_CALL(NAME, RESULT, (T1 a1, T2 a2, T3 a3), (a1, a2, a3),             \
              (P1(&l, a1), Sep(&l), P2(&l, a2), Sep(&l), P3(&l, a3)))
#define CALL4(NAME, RESULT, T1, P1, T2, P2, T3, P3, T4, P4)                  \
  STRACE_CALL(NAME, RESULT, (T1 a1, T2 a2, T3 a3, T4 a4), (a1, a2, a3, a4),  \
              (P1(&l, a1), Sep(&l), P2(&l, a2), Sep(&l), P3(&l, a3), Sep(&l), \
               P4(&l, a4)))
#define CALL5(NAME, RESULT, T1, P1, T2, P2, T3, P3, T4, P4, T5, P5)          \
  STRACE_CALL(NAME, RESULT, (T1 a1, T2 a2, T3 a3, T4 a4, T5 a5),             \
              (a1, a2, a3, a4, a5),                                           \
              (P1(&l, a1), Sep(&l), P2(&l, a2), Sep(&l), P3(&l, a3), Sep(&l), \
               P4(&l, a4), Sep(&l), P5(&l, a5)))
// The hand-written wrappers below: their prototypes.
#define OWN(NAME, RESULT, PARAMS) \
  RESULT __real_##NAME PARAMS;    \
  RESULT __wrap_##NAME PARAMS;
#define ASM(NAME)

extern "C" {

#include "startup/strace_calls.def"

void StraceVfork(void);

// Called by the vfork wrapper (vfork_PROCESSOR.S) before it jumps to the real vfork;
// the result cannot be traced from there.
void StraceVfork(void) {
  int err = errno;
  char buf[kLineSize];
  Line l = LineIn(buf, sizeof(buf));
  if (!Begin(&l, "vfork")) return;
  LineStr(&l, ")");
  Emit(l, err);
}

int __wrap_bind(int fd, const struct sockaddr* sa, socklen_t len) {
  int rc = __real_bind(fd, sa, len);
  int err = errno;
  char buf[kLineSize];
  Line l = LineIn(buf, sizeof(buf));
  if (Begin(&l, "bind")) {
    Int(&l, fd), Sep(&l), Addr(&l, sa, len);
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (OpenTakesMode(flags)) {
    va_list va;
    va_start(va, flags);
    mode = va_arg(va, mode_t);
    va_end(va);
  }
  int rc = __real_open(path, flags, mode);
  int err = errno;
  char buf[kLineSize];
  Line l = LineIn(buf, sizeof(buf));
  if (Begin(&l, "open")) {
    Path(&l, path), Sep(&l), Flags(&l, static_cast<unsigned>(flags)), Sep(&l), Mode(&l, mode);
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_fcntl(int fd, int cmd, ...) {
  // Every argument this call takes fits an unsigned long, as passed.
  va_list va;
  va_start(va, cmd);
  unsigned long arg = va_arg(va, unsigned long);
  va_end(va);
  int rc = __real_fcntl(fd, cmd, arg);
  int err = errno;
  char buf[kLineSize];
  Line l = LineIn(buf, sizeof(buf));
  if (Begin(&l, "fcntl")) {
    Int(&l, fd), Sep(&l), Int(&l, cmd), Sep(&l), LineHex(&l, arg);
    End(&l, rc, err);
  }
  return rc;
}

// The wait for a datagram: its line comes when the wait is over.
int __wrap_ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout,
                 const sigset_t* mask) {
  int rc = __real_ppoll(fds, n, timeout, mask);
  int err = errno;
  char buf[kLineSize];
  Line l = LineIn(buf, sizeof(buf));
  if (Begin(&l, "ppoll")) {
    LineStr(&l, "[");
    for (nfds_t i = 0; fds && i < n && i < 8; ++i) {
      if (i) Sep(&l);
      LineStr(&l, "{"), Int(&l, fds[i].fd), Sep(&l);
      Flags(&l, static_cast<unsigned short>(fds[i].events)), LineStr(&l, "}");
    }
    LineStr(&l, "]"), Sep(&l), Int(&l, static_cast<long>(n)), Sep(&l);
    Duration(&l, timeout), Sep(&l), Ptr(&l, mask);
    End(&l, rc, err);
  }
  return rc;
}

}  // extern "C"

namespace {

int TracedExecve(const char* path, char* const argv[], char* const envp[]) {
  // Traced before the call: a successful execve never returns.
  char buf[kLineSize];
  Line l = LineIn(buf, sizeof(buf));
  int err = errno;
  if (Begin(&l, "execve")) {
    Path(&l, path), Sep(&l), Argv(&l, argv), Sep(&l), Argv(&l, envp);
    LineStr(&l, ") ...");
    Emit(l, err);
  }
  int rc = __real_execve(path, argv, envp);
  err = errno;
  Line r = LineIn(buf, sizeof(buf));
  if (Begin(&r, "execve")) {
    Path(&r, path);
    End(&r, rc, err);
  }
  return rc;
}

}  // namespace

extern "C" {

// A file the kernel refuses may be a zav image: it is then run through a
// loader (runtime/zavexec.h), each attempt traced but none of them retried.
int __wrap_execve(const char* path, char* const argv[], char* const envp[]) {
  TracedExecve(path, argv, envp);
  return ZavExecFallback(path, argv, envp, errno, TracedExecve);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list va;
  va_start(va, request);
  void* arg = va_arg(va, void*);
  va_end(va);
  int rc = __real_ioctl(fd, request, arg);
  int err = errno;
  char buf[kLineSize];
  Line l = LineIn(buf, sizeof(buf));
  if (Begin(&l, "ioctl")) {
    Int(&l, fd), Sep(&l), LineHex(&l, request), Sep(&l), Ptr(&l, arg);
    End(&l, rc, err);
  }
  return rc;
}

// Its result is a mode, shown in octal like its argument.
mode_t __wrap_umask(mode_t mask) {
  mode_t rc = __real_umask(mask);
  int err = errno;
  char buf[kLineSize];
  Line l = LineIn(buf, sizeof(buf));
  if (Begin(&l, "umask")) {
    Mode(&l, mask);
    LineStr(&l, ") -> ");
    Mode(&l, rc);
    Emit(l, err);
  }
  return rc;
}

int __wrap_clock_nanosleep(clockid_t clock, int flags, const struct timespec* req,
                           struct timespec* rem) {
  int rc = __real_clock_nanosleep(clock, flags, req, rem);
  int err = errno;
  char buf[kLineSize];
  Line l = LineIn(buf, sizeof(buf));
  if (Begin(&l, "clock_nanosleep")) {
    Int(&l, clock), Sep(&l), Int(&l, flags), Sep(&l), Duration(&l, req);
    // This call returns the error number itself rather than -1.
    if (rc != 0) {
      End(&l, -1, rc);
      errno = err;
    } else {
      End(&l, 0, err);
    }
  }
  return rc;
}

// The calls the daemon makes by number, which the C library has no
// function for yet: shown by name with their arguments, others as numbers.
long __wrap_syscall(long nr, ...) {
  va_list va;
  va_start(va, nr);
  long a[6];
  for (long& x : a) x = va_arg(va, long);
  va_end(va);
  long rc = __real_syscall(nr, a[0], a[1], a[2], a[3], a[4], a[5]);
  int err = errno;
  char buf[kLineSize];
  Line l = LineIn(buf, sizeof(buf));
  if (nr == kSysFchmodat2 && Begin(&l, "fchmodat2")) {
    Int(&l, static_cast<int>(a[0])), Sep(&l), Path(&l, reinterpret_cast<const char*>(a[1])),
        Sep(&l), LineOct(&l, static_cast<unsigned long>(a[2])), Sep(&l),
        LineHex(&l, static_cast<unsigned long>(a[3]));
    End(&l, rc, err);
  } else if (nr == SYS_pidfd_open && Begin(&l, "pidfd_open")) {
    Int(&l, a[0]), Sep(&l), LineHex(&l, static_cast<unsigned long>(a[1]));
    End(&l, rc, err);
  } else if (nr == SYS_pidfd_send_signal && Begin(&l, "pidfd_send_signal")) {
    Int(&l, a[0]), Sep(&l), Int(&l, a[1]);
    End(&l, rc, err);
  } else if (Begin(&l, "syscall")) {
    Int(&l, nr);
    End(&l, rc, err);
  }
  return rc;
}

}  // extern "C"
