// System-call trace. The program is linked with -Wl,--wrap=NAME for the
// calls below, so the daemon's calls land here first; with --strace on, each
// writes one log line: the call's name, its arguments and its result, or -1
// and the errno name. The line is built on the stack and written through the
// log output, so tracing allocates nothing and keeps errno as the call left
// it. write is not wrapped: the log output itself uses it. The execve
// wrapper is also where a refused zav image gets its loader (zavexec.h).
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
#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "startup/trace.h"
#include "runtime/zavexec.h"

bool g_strace;

constexpr long kSysFchmodat2 = 452;  // not in this C library's headers yet

namespace {

bool g_tracing;  // a trace line is being written: calls it makes are not traced

struct Line {
  char p[600];
  size_t n = 0;
};

void Put(Line* l, const char* s, size_t len) {
  if (len > sizeof(l->p) - 1 - l->n) len = sizeof(l->p) - 1 - l->n;
  memcpy(l->p + l->n, s, len);
  l->n += len;
  l->p[l->n] = '\0';
}

void Str(Line* l, const char* s) { Put(l, s, strlen(s)); }

void Num(Line* l, uint64_t v, unsigned base, bool negative) {
  char d[24];
  int i = sizeof(d);
  do {
    d[--i] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  if (base == 16) d[--i] = 'x', d[--i] = '0';
  if (base == 8) d[--i] = '0';
  if (negative) d[--i] = '-';
  Put(l, d + i, sizeof(d) - i);
}

void Int(Line* l, long v) {
  Num(l, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), 10, v < 0);
}
void Hex(Line* l, uint64_t v) { Num(l, v, 16, false); }
void Oct(Line* l, uint64_t v) { Num(l, v, 8, false); }

// A path or other text, quoted, shortened past 200 bytes.
void Quote(Line* l, const char* s) {
  if (!s) {
    Str(l, "NULL");
    return;
  }
  Str(l, "\"");
  size_t i = 0;
  for (; s[i] && i < 200; ++i) {
    char c = s[i];
    if (c == '"' || c == '\\') {
      char e[2] = {'\\', c};
      Put(l, e, 2);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      Str(l, "\\x");
      char e[2] = {"0123456789abcdef"[(c >> 4) & 15], "0123456789abcdef"[c & 15]};
      Put(l, e, 2);
    } else {
      Put(l, &c, 1);
    }
  }
  Str(l, s[i] ? "\"..." : "\"");
}

void Sep(Line* l) { Str(l, ", "); }

// Starts a trace line; returns false (and the call is not traced) when
// tracing is off or this is a call the tracer itself made.
bool Begin(Line* l, const char* name) {
  if (!g_strace || g_tracing) return false;
  Str(l, name);
  Str(l, "(");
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
  Str(l, ") -> ");
  Int(l, rc);
  if (rc == -1) {
    Str(l, " ");
    const char* name = strerrorname_np(err);
    if (name) {
      Str(l, name);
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
    Str(l, "{AF_UNIX, ");
    Quote(l, path);
    Str(l, "}");
  } else if (sa) {
    Str(l, "{family ");
    Int(l, sa->sa_family);
    Str(l, "}");
  } else {
    Str(l, "NULL");
  }
  Sep(l);
  Int(l, len);
}

void Duration(Line* l, const struct timespec* t) {
  if (!t) {
    Str(l, "NULL");
    return;
  }
  Str(l, "{"), Int(l, t->tv_sec), Str(l, "s "), Int(l, t->tv_nsec), Str(l, "ns}");
}

void Argv(Line* l, char* const* v) {
  Str(l, "[");
  for (int i = 0; v && v[i] && i < 16; ++i) {
    if (i) Sep(l);
    Quote(l, v[i]);
  }
  Str(l, "]");
}

}  // namespace

extern "C" {

int __real_socket(int, int, int);
int __wrap_socket(int, int, int);
int __real_bind(int, const struct sockaddr*, socklen_t);
int __wrap_bind(int, const struct sockaddr*, socklen_t);
int __real_fchmodat(int, const char*, mode_t, int);
int __wrap_fchmodat(int, const char*, mode_t, int);
int __real_lchown(const char*, uid_t, gid_t);
int __wrap_lchown(const char*, uid_t, gid_t);
int __real_open(const char*, int, ...);
int __wrap_open(const char*, int, ...);
FILE* __real_fopen(const char*, const char*);
FILE* __wrap_fopen(const char*, const char*);
int __real_close(int);
int __wrap_close(int);
int __real_fcntl(int, int, ...);
int __wrap_fcntl(int, int, ...);
int __real_fstat(int, struct stat*);
int __wrap_fstat(int, struct stat*);
pid_t __real_fork(void);
pid_t __wrap_fork(void);
ssize_t __real_read(int, void*, size_t);
ssize_t __wrap_read(int, void*, size_t);
ssize_t __real_recv(int, void*, size_t, int);
ssize_t __wrap_recv(int, void*, size_t, int);
int __real_ppoll(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
int __wrap_ppoll(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
ssize_t __real_pread(int, void*, size_t, off_t);
ssize_t __wrap_pread(int, void*, size_t, off_t);
ssize_t __real_pwrite(int, const void*, size_t, off_t);
ssize_t __wrap_pwrite(int, const void*, size_t, off_t);
int __real_ftruncate(int, off_t);
int __wrap_ftruncate(int, off_t);
int __real_unlink(const char*);
int __wrap_unlink(const char*);
int __real_kill(pid_t, int);
int __wrap_kill(pid_t, int);
int __real_sigaction(int, const struct sigaction*, struct sigaction*);
int __wrap_sigaction(int, const struct sigaction*, struct sigaction*);
int __real_sigprocmask(int, const sigset_t*, sigset_t*);
int __wrap_sigprocmask(int, const sigset_t*, sigset_t*);
int __real_dup2(int, int);
int __wrap_dup2(int, int);
pid_t __real_setsid(void);
pid_t __wrap_setsid(void);
int __real_chdir(const char*);
int __wrap_chdir(const char*);
int __real_execve(const char*, char* const[], char* const[]);
int __wrap_execve(const char*, char* const[], char* const[]);
int __real_access(const char*, int);
int __wrap_access(const char*, int);
uid_t __real_geteuid(void);
uid_t __wrap_geteuid(void);
pid_t __real_getpid(void);
pid_t __wrap_getpid(void);
int __real_ioctl(int, unsigned long, ...);
int __wrap_ioctl(int, unsigned long, ...);
mode_t __real_umask(mode_t);
mode_t __wrap_umask(mode_t);
int __real_close_range(unsigned, unsigned, int);
int __wrap_close_range(unsigned, unsigned, int);
int __real_clock_nanosleep(clockid_t, int, const struct timespec*, struct timespec*);
int __wrap_clock_nanosleep(clockid_t, int, const struct timespec*, struct timespec*);
int __real_fchownat(int, const char*, uid_t, gid_t, int);
int __wrap_fchownat(int, const char*, uid_t, gid_t, int);
int __real_renameat(int, const char*, int, const char*);
int __wrap_renameat(int, const char*, int, const char*);
int __real_linkat(int, const char*, int, const char*, int);
int __wrap_linkat(int, const char*, int, const char*, int);
int __real_unlinkat(int, const char*, int);
int __wrap_unlinkat(int, const char*, int);
int __real_fchdir(int);
int __wrap_fchdir(int);
long __real_syscall(long, ...);
long __wrap_syscall(long, ...);

void StraceVfork(void);

// Called by the vfork wrapper (vfork_PROCESSOR.S) before it jumps to the real vfork;
// the result cannot be traced from there.
void StraceVfork(void) {
  int err = errno;
  Line l;
  if (!Begin(&l, "vfork")) return;
  Str(&l, ")");
  Emit(l, err);
}

int __wrap_socket(int domain, int type, int protocol) {
  int rc = __real_socket(domain, type, protocol);
  int err = errno;
  Line l;
  if (Begin(&l, "socket")) {
    Int(&l, domain), Sep(&l), Int(&l, type), Sep(&l), Int(&l, protocol);
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_bind(int fd, const struct sockaddr* sa, socklen_t len) {
  int rc = __real_bind(fd, sa, len);
  int err = errno;
  Line l;
  if (Begin(&l, "bind")) {
    Int(&l, fd), Sep(&l), Addr(&l, sa, len);
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  int rc = __real_fchmodat(dirfd, path, mode, flags);
  int err = errno;
  Line l;
  if (Begin(&l, "fchmodat")) {
    Int(&l, dirfd), Sep(&l), Quote(&l, path), Sep(&l), Oct(&l, mode), Sep(&l),
        Hex(&l, static_cast<unsigned>(flags));
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_lchown(const char* path, uid_t uid, gid_t gid) {
  int rc = __real_lchown(path, uid, gid);
  int err = errno;
  Line l;
  if (Begin(&l, "lchown")) {
    Quote(&l, path), Sep(&l), Int(&l, static_cast<int>(uid)), Sep(&l),
        Int(&l, static_cast<int>(gid));
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | __O_TMPFILE)) {
    va_list va;
    va_start(va, flags);
    mode = va_arg(va, mode_t);
    va_end(va);
  }
  int rc = __real_open(path, flags, mode);
  int err = errno;
  Line l;
  if (Begin(&l, "open")) {
    Quote(&l, path), Sep(&l), Hex(&l, static_cast<unsigned>(flags)), Sep(&l), Oct(&l, mode);
    End(&l, rc, err);
  }
  return rc;
}

// A library call, not a system call: the open it makes inside the C library
// cannot be wrapped, and it is how the group file is read.
FILE* __wrap_fopen(const char* path, const char* mode) {
  FILE* f = __real_fopen(path, mode);
  int err = errno;
  Line l;
  if (Begin(&l, "fopen")) {
    Quote(&l, path), Sep(&l), Quote(&l, mode);
    if (f) {
      Str(&l, ") -> ");
      Hex(&l, reinterpret_cast<uintptr_t>(f));
      Emit(l, err);
    } else {
      End(&l, -1, err);
    }
  }
  return f;
}

int __wrap_close(int fd) {
  int rc = __real_close(fd);
  int err = errno;
  Line l;
  if (Begin(&l, "close")) {
    Int(&l, fd);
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
  Line l;
  if (Begin(&l, "fcntl")) {
    Int(&l, fd), Sep(&l), Int(&l, cmd), Sep(&l), Hex(&l, arg);
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_fstat(int fd, struct stat* st) {
  int rc = __real_fstat(fd, st);
  int err = errno;
  Line l;
  if (Begin(&l, "fstat")) {
    Int(&l, fd), Sep(&l), Hex(&l, reinterpret_cast<uintptr_t>(st));
    End(&l, rc, err);
  }
  return rc;
}

// Traced in the parent and in the child, each with its own result.
pid_t __wrap_fork(void) {
  pid_t rc = __real_fork();
  int err = errno;
  Line l;
  if (Begin(&l, "fork")) End(&l, rc, err);
  return rc;
}

ssize_t __wrap_read(int fd, void* buf, size_t n) {
  ssize_t rc = __real_read(fd, buf, n);
  int err = errno;
  Line l;
  if (Begin(&l, "read")) {
    Int(&l, fd), Sep(&l), Hex(&l, reinterpret_cast<uintptr_t>(buf)), Sep(&l),
        Int(&l, static_cast<long>(n));
    End(&l, rc, err);
  }
  return rc;
}

ssize_t __wrap_recv(int fd, void* buf, size_t n, int flags) {
  ssize_t rc = __real_recv(fd, buf, n, flags);
  int err = errno;
  Line l;
  if (Begin(&l, "recv")) {
    Int(&l, fd), Sep(&l), Hex(&l, reinterpret_cast<uintptr_t>(buf)), Sep(&l),
        Int(&l, static_cast<long>(n)), Sep(&l), Hex(&l, static_cast<unsigned>(flags));
    End(&l, rc, err);
  }
  return rc;
}

// The wait for a datagram: its line comes when the wait is over.
int __wrap_ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout,
                 const sigset_t* mask) {
  int rc = __real_ppoll(fds, n, timeout, mask);
  int err = errno;
  Line l;
  if (Begin(&l, "ppoll")) {
    Str(&l, "[");
    for (nfds_t i = 0; fds && i < n && i < 8; ++i) {
      if (i) Sep(&l);
      Str(&l, "{"), Int(&l, fds[i].fd), Sep(&l);
      Hex(&l, static_cast<unsigned short>(fds[i].events)), Str(&l, "}");
    }
    Str(&l, "]"), Sep(&l), Int(&l, static_cast<long>(n)), Sep(&l);
    Duration(&l, timeout), Sep(&l), Hex(&l, reinterpret_cast<uintptr_t>(mask));
    End(&l, rc, err);
  }
  return rc;
}

ssize_t __wrap_pread(int fd, void* buf, size_t n, off_t off) {
  ssize_t rc = __real_pread(fd, buf, n, off);
  int err = errno;
  Line l;
  if (Begin(&l, "pread")) {
    Int(&l, fd), Sep(&l), Hex(&l, reinterpret_cast<uintptr_t>(buf)), Sep(&l),
        Int(&l, static_cast<long>(n)), Sep(&l), Int(&l, off);
    End(&l, rc, err);
  }
  return rc;
}

ssize_t __wrap_pwrite(int fd, const void* buf, size_t n, off_t off) {
  ssize_t rc = __real_pwrite(fd, buf, n, off);
  int err = errno;
  Line l;
  if (Begin(&l, "pwrite")) {
    Int(&l, fd), Sep(&l), Hex(&l, reinterpret_cast<uintptr_t>(buf)), Sep(&l),
        Int(&l, static_cast<long>(n)), Sep(&l), Int(&l, off);
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_ftruncate(int fd, off_t len) {
  int rc = __real_ftruncate(fd, len);
  int err = errno;
  Line l;
  if (Begin(&l, "ftruncate")) {
    Int(&l, fd), Sep(&l), Int(&l, len);
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_unlink(const char* path) {
  int rc = __real_unlink(path);
  int err = errno;
  Line l;
  if (Begin(&l, "unlink")) {
    Quote(&l, path);
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_kill(pid_t pid, int sig) {
  int rc = __real_kill(pid, sig);
  int err = errno;
  Line l;
  if (Begin(&l, "kill")) {
    Int(&l, pid), Sep(&l), Int(&l, sig);
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_sigaction(int sig, const struct sigaction* sa, struct sigaction* old) {
  int rc = __real_sigaction(sig, sa, old);
  int err = errno;
  Line l;
  if (Begin(&l, "sigaction")) {
    Int(&l, sig), Sep(&l);
    if (sa) {
      Str(&l, "{handler ");
      Hex(&l, reinterpret_cast<uintptr_t>(sa->sa_handler));
      Str(&l, ", flags ");
      Hex(&l, static_cast<unsigned>(sa->sa_flags));
      Str(&l, "}");
    } else {
      Str(&l, "NULL");
    }
    Sep(&l), Hex(&l, reinterpret_cast<uintptr_t>(old));
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  int rc = __real_sigprocmask(how, set, old);
  int err = errno;
  Line l;
  if (Begin(&l, "sigprocmask")) {
    Int(&l, how), Sep(&l), Hex(&l, reinterpret_cast<uintptr_t>(set)), Sep(&l),
        Hex(&l, reinterpret_cast<uintptr_t>(old));
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_dup2(int from, int to) {
  int rc = __real_dup2(from, to);
  int err = errno;
  Line l;
  if (Begin(&l, "dup2")) {
    Int(&l, from), Sep(&l), Int(&l, to);
    End(&l, rc, err);
  }
  return rc;
}

pid_t __wrap_setsid(void) {
  pid_t rc = __real_setsid();
  int err = errno;
  Line l;
  if (Begin(&l, "setsid")) End(&l, rc, err);
  return rc;
}

int __wrap_chdir(const char* path) {
  int rc = __real_chdir(path);
  int err = errno;
  Line l;
  if (Begin(&l, "chdir")) {
    Quote(&l, path);
    End(&l, rc, err);
  }
  return rc;
}

}  // extern "C"

namespace {

int TracedExecve(const char* path, char* const argv[], char* const envp[]) {
  // Traced before the call: a successful execve never returns.
  Line l;
  int err = errno;
  if (Begin(&l, "execve")) {
    Quote(&l, path), Sep(&l), Argv(&l, argv), Sep(&l), Argv(&l, envp);
    Str(&l, ") ...");
    Emit(l, err);
  }
  int rc = __real_execve(path, argv, envp);
  err = errno;
  Line r;
  if (Begin(&r, "execve")) {
    Quote(&r, path);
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

int __wrap_access(const char* path, int mode) {
  int rc = __real_access(path, mode);
  int err = errno;
  Line l;
  if (Begin(&l, "access")) {
    Quote(&l, path), Sep(&l), Int(&l, mode);
    End(&l, rc, err);
  }
  return rc;
}

uid_t __wrap_geteuid(void) {
  uid_t rc = __real_geteuid();
  int err = errno;
  Line l;
  if (Begin(&l, "geteuid")) End(&l, static_cast<long>(rc), err);
  return rc;
}

pid_t __wrap_getpid(void) {
  pid_t rc = __real_getpid();
  int err = errno;
  Line l;
  if (Begin(&l, "getpid")) End(&l, rc, err);
  return rc;
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list va;
  va_start(va, request);
  void* arg = va_arg(va, void*);
  va_end(va);
  int rc = __real_ioctl(fd, request, arg);
  int err = errno;
  Line l;
  if (Begin(&l, "ioctl")) {
    Int(&l, fd), Sep(&l), Hex(&l, request), Sep(&l), Hex(&l, reinterpret_cast<uintptr_t>(arg));
    End(&l, rc, err);
  }
  return rc;
}

mode_t __wrap_umask(mode_t mask) {
  mode_t rc = __real_umask(mask);
  int err = errno;
  Line l;
  if (Begin(&l, "umask")) {
    Oct(&l, mask);
    Str(&l, ") -> ");
    Oct(&l, rc);
    Emit(l, err);
  }
  return rc;
}

int __wrap_close_range(unsigned first, unsigned last, int flags) {
  int rc = __real_close_range(first, last, flags);
  int err = errno;
  Line l;
  if (Begin(&l, "close_range")) {
    Int(&l, first), Sep(&l), Hex(&l, last), Sep(&l), Hex(&l, static_cast<unsigned>(flags));
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_clock_nanosleep(clockid_t clock, int flags, const struct timespec* req,
                           struct timespec* rem) {
  int rc = __real_clock_nanosleep(clock, flags, req, rem);
  int err = errno;
  Line l;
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

int __wrap_fchownat(int dirfd, const char* path, uid_t uid, gid_t gid, int flags) {
  int rc = __real_fchownat(dirfd, path, uid, gid, flags);
  int err = errno;
  Line l;
  if (Begin(&l, "fchownat")) {
    Int(&l, dirfd), Sep(&l), Quote(&l, path), Sep(&l), Int(&l, static_cast<int>(uid)), Sep(&l),
        Int(&l, static_cast<int>(gid)), Sep(&l), Hex(&l, static_cast<unsigned>(flags));
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_renameat(int olddir, const char* oldpath, int newdir, const char* newpath) {
  int rc = __real_renameat(olddir, oldpath, newdir, newpath);
  int err = errno;
  Line l;
  if (Begin(&l, "renameat")) {
    Int(&l, olddir), Sep(&l), Quote(&l, oldpath), Sep(&l), Int(&l, newdir), Sep(&l),
        Quote(&l, newpath);
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  int rc = __real_linkat(olddir, oldpath, newdir, newpath, flags);
  int err = errno;
  Line l;
  if (Begin(&l, "linkat")) {
    Int(&l, olddir), Sep(&l), Quote(&l, oldpath), Sep(&l), Int(&l, newdir), Sep(&l),
        Quote(&l, newpath), Sep(&l), Hex(&l, static_cast<unsigned>(flags));
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_unlinkat(int dirfd, const char* path, int flags) {
  int rc = __real_unlinkat(dirfd, path, flags);
  int err = errno;
  Line l;
  if (Begin(&l, "unlinkat")) {
    Int(&l, dirfd), Sep(&l), Quote(&l, path), Sep(&l), Hex(&l, static_cast<unsigned>(flags));
    End(&l, rc, err);
  }
  return rc;
}

int __wrap_fchdir(int fd) {
  int rc = __real_fchdir(fd);
  int err = errno;
  Line l;
  if (Begin(&l, "fchdir")) {
    Int(&l, fd);
    End(&l, rc, err);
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
  Line l;
  if (nr == kSysFchmodat2 && Begin(&l, "fchmodat2")) {
    Int(&l, static_cast<int>(a[0])), Sep(&l), Quote(&l, reinterpret_cast<const char*>(a[1])),
        Sep(&l), Oct(&l, static_cast<unsigned long>(a[2])), Sep(&l), Hex(&l, static_cast<unsigned long>(a[3]));
    End(&l, rc, err);
  } else if (nr == SYS_pidfd_open && Begin(&l, "pidfd_open")) {
    Int(&l, a[0]), Sep(&l), Hex(&l, static_cast<unsigned long>(a[1]));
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
