// The C library's names of the system calls, for the daemon's program
// (linked into dropmoatd.elf alone: tests and tools keep the C library's).
// Each is its Sys* call of sys/calls.h with the C convention on top: -1
// and errno for a failure. errno itself lives here (__errno_location); the
// program has one thread.
//
// The program is linked with -Wl,--wrap for the calls --strace shows
// (startup/strace_calls.def): their __real_ names resolve to these.
// vfork is in vfork_x86_64.S.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sys/call.h"
#include "sys/calls.h"
#include "sys/open_mode.h"

namespace {

// Set on failure only; a successful call leaves the old value, so callers must look at the result
// before errno.
int g_sys_errno;

// Splits the kernel-style result: -4095 to -1 are error numbers, everything else is a value. -2
// sets errno to 2 (ENOENT) and returns -1, while a number below -4095 passes through untouched.
long Ret(long rc) {
  if (rc < 0 && rc >= -4095) {
    g_sys_errno = static_cast<int>(-rc);
    return -1;
  }
  return rc;
}

// For results that fit an int: descriptors, small counts and plain zeros. Byte counts and offsets
// use Ret directly, as a 3 GiB offset would turn negative here.
int RetInt(long rc) { return static_cast<int>(Ret(rc)); }

}  // namespace

extern "C" {

// The C library's headers define errno as a dereference of this call, so every use of errno in the
// program, assignments included, reaches g_sys_errno.
int* __errno_location() { return &g_sys_errno; }

// vfork's error path (raw_x86_64.S), with the host's -errno.
long SysVforkFailed(long raw);
// SysResult has to run before Ret, which takes only a negative errno value for a failure.
long SysVforkFailed(long raw) { return Ret(SysResult(raw)); }

// Files.
ssize_t read(int fd, void* buf, size_t n) { return Ret(SysRead(fd, buf, n)); }
// This layer does not retry: a short count or an EINTR goes back to the caller, who has to loop if
// all n bytes must go out.
ssize_t write(int fd, const void* buf, size_t n) { return Ret(SysWrite(fd, buf, n)); }

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // Reading an argument that was not passed is undefined, so the mode is fetched only when the
  // flags call for one and is 0 otherwise.
  if (OpenTakesMode(flags)) {
    va_list va;
    va_start(va, flags);
    // mode_t is an unsigned int on Linux, which default argument promotion leaves alone, so it can
    // be fetched under its own type.
    mode = va_arg(va, mode_t);
    va_end(va);
  }
  return RetInt(SysOpen(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  // Same rule as in open: the fourth argument exists only for flags that can create a file.
  if (OpenTakesMode(flags)) {
    va_list va;
    va_start(va, flags);
    mode = va_arg(va, mode_t);
    va_end(va);
  }
  return RetInt(SysOpenat(dirfd, path, flags, mode));
}

int close(int fd) { return RetInt(SysClose(fd)); }
int stat(const char* path, struct stat* st) { return RetInt(SysStat(path, st)); }
int fstat(int fd, struct stat* st) { return RetInt(SysFstat(fd, st)); }
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return RetInt(SysFstatat(dirfd, path, st, flags));
}
// The new offset is a full 64-bit value, hence Ret and not RetInt.
off_t lseek(int fd, off_t offset, int whence) { return Ret(SysLseek(fd, offset, whence)); }
ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  return Ret(SysPread(fd, buf, n, offset));
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return Ret(SysPwrite(fd, buf, n, offset));
}
int access(const char* path, int mode) { return RetInt(SysAccess(path, mode)); }
// The text gets no terminating null, so the returned count is its only length. A count equal to n
// may mean that the target was cut.
ssize_t readlink(const char* path, char* buf, size_t n) {
  return Ret(SysReadlink(path, buf, n));
}
int unlink(const char* path) { return RetInt(SysUnlink(path)); }
int unlinkat(int dirfd, const char* path, int flags) {
  return RetInt(SysUnlinkat(dirfd, path, flags));
}
int rename(const char* from, const char* to) { return RetInt(SysRename(from, to)); }
int renameat(int fromdir, const char* from, int todir, const char* to) {
  return RetInt(SysRenameat(fromdir, from, todir, to));
}
int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  return RetInt(SysLinkat(fromdir, from, todir, to, flags));
}
int mkdir(const char* path, mode_t mode) { return RetInt(SysMkdir(path, mode)); }
int chdir(const char* path) { return RetInt(SysChdir(path)); }
int fchdir(int fd) { return RetInt(SysFchdir(fd)); }
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  return RetInt(SysFchmodat(dirfd, path, mode, flags));
}
int fchownat(int dirfd, const char* path, uid_t uid, gid_t gid, int flags) {
  return RetInt(SysFchownat(dirfd, path, uid, gid, flags));
}
int lchown(const char* path, uid_t uid, gid_t gid) { return RetInt(SysLchown(path, uid, gid)); }
// Returns the previous mask and has no failure case, so nothing is checked and errno is not
// touched.
mode_t umask(mode_t mask) { return static_cast<mode_t>(SysUmask(mask)); }
int fsync(int fd) { return RetInt(SysFsync(fd)); }
int fdatasync(int fd) { return RetInt(SysFdatasync(fd)); }
int ftruncate(int fd, off_t length) { return RetInt(SysFtruncate(fd, length)); }
int dup2(int from, int to) { return RetInt(SysDup2(from, to)); }
int pipe2(int fds[2], int flags) { return RetInt(SysPipe2(fds, flags)); }
// pipe2 with no flags is pipe: both ends block and stay open across execve.
int pipe(int fds[2]) { return RetInt(SysPipe2(fds, 0)); }

// Descriptors: every argument of these fits an unsigned long, as passed.
int fcntl(int fd, int cmd, ...) {
  va_list va;
  va_start(va, cmd);
  // A flag word and a struct flock pointer each take one 8-byte argument slot on x86-64, so a
  // single read serves every command.
  unsigned long arg = va_arg(va, unsigned long);
  va_end(va);
  return RetInt(SysFcntl(fd, cmd, arg));
}

int ioctl(int fd, unsigned long request, ...) {
  va_list va;
  va_start(va, request);
  void* arg = va_arg(va, void*);
  va_end(va);
  return RetInt(SysIoctl(fd, request, arg));
}

// Waiting and time.
int poll(struct pollfd* fds, nfds_t n, int timeout_ms) {
  return RetInt(SysPoll(fds, n, timeout_ms));
}
int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
  return RetInt(SysPpoll(fds, n, timeout, mask));
}
int nanosleep(const struct timespec* req, struct timespec* rem) {
  return RetInt(SysNanosleep(req, rem));
}
int clock_gettime(clockid_t clock, struct timespec* ts) {
  return RetInt(SysClockGettime(clock, ts));
}
// The error number is the result here, and errno stays as it was.
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req,
                    struct timespec* rem) {
  // A call cut short by a signal gives -4 from below and 4 (EINTR) here; success stays 0. Callers
  // must compare the result itself, not test for -1.
  return static_cast<int>(-SysClockNanosleep(clock, flags, req, rem));
}

// Processes and memory.
void _exit(int status) { SysExit(status); }
// Both processes return through here: the child with 0, the parent with the child's pid, neither
// of which Ret alters.
pid_t fork() { return static_cast<pid_t>(Ret(SysFork())); }
// Returns only on failure, since success replaces the program.
int execve(const char* path, char* const argv[], char* const envp[]) {
  return RetInt(SysExecve(path, argv, envp));
}
pid_t waitpid(pid_t pid, int* status, int options) {
  // With WNOHANG a result of 0 means that no child has changed state yet; it passes through Ret as
  // a value, not an error.
  return static_cast<pid_t>(Ret(SysWait4(pid, status, options)));
}
int kill(pid_t pid, int sig) { return RetInt(SysKill(pid, sig)); }
// Signals the process, which with a single thread is the same as signalling the caller. The pid is
// asked for at each call instead of being stored here, as a stored one would be the parent's after
// a fork.
int raise(int sig) { return RetInt(SysKill(static_cast<pid_t>(SysGetpid()), sig)); }
// getpid and geteuid cannot fail, so their results skip Ret.
pid_t getpid() { return static_cast<pid_t>(SysGetpid()); }
uid_t geteuid() { return static_cast<uid_t>(SysGeteuid()); }
pid_t setsid() { return static_cast<pid_t>(Ret(SysSetsid())); }
void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  long rc = SysMmap(addr, len, prot, flags, fd, offset);
  // Mappings start on page boundaries, and none of the values -4095 to -1 is a multiple of 4096,
  // so an error cannot be mistaken for an address. Failure is MAP_FAILED, not null, and callers
  // must test for that.
  if (rc < 0 && rc >= -4095) {
    g_sys_errno = static_cast<int>(-rc);
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(rc);
}
int munmap(void* addr, size_t len) { return RetInt(SysMunmap(addr, len)); }
int uname(struct utsname* u) { return RetInt(SysUname(u)); }

// Signals.
int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  return RetInt(SysSigaction(sig, act, old));
}
int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  return RetInt(SysSigprocmask(how, set, old));
}
// The BSD meaning, as the C library's: the handler stays, calls restart.
__sighandler_t signal(int sig, __sighandler_t handler) {
  struct sigaction sa, old;
  // Leaves sa_mask empty, so the handler blocks no signal beyond its own.
  __builtin_memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  long rc = SysSigaction(sig, &sa, &old);
  // Success is 0, so any negative value is an error. old may be read only after this test, as a
  // failed call need not have filled it in.
  if (rc < 0) {
    g_sys_errno = static_cast<int>(-rc);
    return SIG_ERR;
  }
  return old.sa_handler;
}

// Sockets.
int socket(int family, int type, int protocol) {
  return RetInt(SysSocket(family, type, protocol));
}
int bind(int fd, const struct sockaddr* addr, socklen_t len) {
  return RetInt(SysBind(fd, addr, len));
}
int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  return RetInt(SysConnect(fd, addr, len));
}
// len goes both ways: the buffer's size on entry, the address's real length on return. The latter
// can be larger, and the address is then cut.
int getsockname(int fd, struct sockaddr* addr, socklen_t* len) {
  return RetInt(SysGetsockname(fd, addr, len));
}
int getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
  return RetInt(SysGetsockopt(fd, level, name, value, len));
}
int setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  return RetInt(SysSetsockopt(fd, level, name, value, len));
}
int shutdown(int fd, int how) { return RetInt(SysShutdown(fd, how)); }
ssize_t sendto(int fd, const void* buf, size_t n, int flags, const struct sockaddr* to,
               socklen_t tolen) {
  return Ret(SysSendto(fd, buf, n, flags, to, tolen));
}
ssize_t send(int fd, const void* buf, size_t n, int flags) {
  // A null address of length 0 makes sendto behave as send, so the socket must have a peer
  // already.
  return Ret(SysSendto(fd, buf, n, flags, nullptr, 0));
}
ssize_t recvfrom(int fd, void* buf, size_t n, int flags, struct sockaddr* from,
                 socklen_t* fromlen) {
  return Ret(SysRecvfrom(fd, buf, n, flags, from, fromlen));
}
ssize_t recv(int fd, void* buf, size_t n, int flags) {
  // Null address pointers mean that the sender is not wanted, which is all that sets recv apart
  // from recvfrom.
  return Ret(SysRecvfrom(fd, buf, n, flags, nullptr, nullptr));
}
ssize_t sendmsg(int fd, const struct msghdr* m, int flags) { return Ret(SysSendmsg(fd, m, flags)); }
ssize_t recvmsg(int fd, struct msghdr* m, int flags) { return Ret(SysRecvmsg(fd, m, flags)); }
int recvmmsg(int fd, struct mmsghdr* v, unsigned int n, int flags, struct timespec* timeout) {
  // Counts messages, not bytes, so an int is enough; each message's byte count is in its own
  // msg_len.
  return RetInt(SysRecvmmsg(fd, v, n, flags, timeout));
}

// Linux alone.
int epoll_create1(int flags) { return RetInt(SysEpollCreate1(flags)); }
int epoll_ctl(int epfd, int op, int fd, struct epoll_event* ev) {
  return RetInt(SysEpollCtl(epfd, op, fd, ev));
}
int epoll_wait(int epfd, struct epoll_event* evs, int n, int timeout_ms) {
  // The number of events filled in, or 0 when the timeout ran out first.
  return RetInt(SysEpollWait(epfd, evs, n, timeout_ms));
}
int epoll_pwait(int epfd, struct epoll_event* evs, int n, int timeout_ms, const sigset_t* mask) {
  return RetInt(SysEpollPwait(epfd, evs, n, timeout_ms, mask));
}
int timerfd_create(clockid_t clock, int flags) { return RetInt(SysTimerfdCreate(clock, flags)); }
int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old) {
  return RetInt(SysTimerfdSettime(fd, flags, value, old));
}
int close_range(unsigned int first, unsigned int last, int flags) {
  // last is included in the range, so the largest unsigned value closes everything from first
  // upwards.
  return RetInt(SysCloseRange(first, last, flags));
}
long syscall(long number, ...) {
  va_list va;
  va_start(va, number);
  long a[6];
  // Linux system calls take at most six arguments, so six words cover any number. The loop runs in
  // index order, which keeps a[0] the first argument after number.
  for (long& x : a) x = va_arg(va, long);
  va_end(va);
  // Ret keeps the full long, since the result may be an address or a size, depending on number.
  return Ret(SysSyscall(number, a[0], a[1], a[2], a[3], a[4], a[5]));
}

}  // extern "C"
