// The system calls of the daemon's program, in the contract's terms (Linux
// x86-64 names, numbers and layouts of the system headers) on every host.
// Each returns what the Linux kernel returns: the result, or -errno with
// the contract's errno. sys/posix.cc puts the C library's names and
// conventions (-1 and errno) over them; the unit tests call them directly
// with a fake raw call under them.
//
// Linux-only calls (epoll, timerfd, close_range, the generic syscall)
// answer -ENOSYS on the other hosts. Where a host lacks a call the
// contract has, it is made of others, and the comment at its definition
// says how.
#ifndef DROPMOAT_SYS_CALLS_H_
#define DROPMOAT_SYS_CALLS_H_

#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <time.h>

// Files (calls_file.cc).
long SysRead(int fd, void* buf, size_t n);
long SysWrite(int fd, const void* buf, size_t n);
long SysOpen(const char* path, int flags, mode_t mode);
long SysOpenat(int dirfd, const char* path, int flags, mode_t mode);
long SysClose(int fd);
long SysStat(const char* path, struct stat* st);
long SysFstat(int fd, struct stat* st);
long SysFstatat(int dirfd, const char* path, struct stat* st, int flags);
long SysLseek(int fd, off_t offset, int whence);
long SysPread(int fd, void* buf, size_t n, off_t offset);
long SysPwrite(int fd, const void* buf, size_t n, off_t offset);
long SysAccess(const char* path, int mode);
long SysReadlink(const char* path, char* buf, size_t n);
long SysUnlink(const char* path);
long SysUnlinkat(int dirfd, const char* path, int flags);
long SysRename(const char* from, const char* to);
long SysRenameat(int fromdir, const char* from, int todir, const char* to);
long SysLinkat(int fromdir, const char* from, int todir, const char* to, int flags);
long SysMkdir(const char* path, mode_t mode);
long SysChdir(const char* path);
long SysFchdir(int fd);
long SysFchmodat(int dirfd, const char* path, mode_t mode, int flags);
long SysFchownat(int dirfd, const char* path, uid_t uid, gid_t gid, int flags);
long SysLchown(const char* path, uid_t uid, gid_t gid);
long SysUmask(mode_t mask);
long SysFsync(int fd);
long SysFdatasync(int fd);
long SysFtruncate(int fd, off_t length);
long SysDup2(int from, int to);
long SysPipe2(int fds[2], int flags);

// Descriptors (calls_fcntl.cc): every argument fits a long, as passed.
long SysFcntl(int fd, int cmd, unsigned long arg);
long SysIoctl(int fd, unsigned long request, void* arg);

// Waiting and time (calls_time.cc). SysClockNanosleep returns -errno too,
// unlike the C function.
long SysPoll(struct pollfd* fds, nfds_t n, int timeout_ms);
long SysPpoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask);
long SysNanosleep(const struct timespec* req, struct timespec* rem);
long SysClockGettime(clockid_t clock, struct timespec* ts);
long SysClockNanosleep(clockid_t clock, int flags, const struct timespec* req,
                       struct timespec* rem);

// Processes and memory (calls_proc.cc).
[[noreturn]] void SysExit(int status);
long SysFork();
long SysExecve(const char* path, char* const argv[], char* const envp[]);
long SysWait4(pid_t pid, int* status, int options);
long SysKill(pid_t pid, int sig);
long SysGetpid();
long SysGeteuid();
long SysSetsid();
long SysMmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
long SysMunmap(void* addr, size_t len);
long SysUname(struct utsname* u);

// Signals (calls_signal.cc). On the BSDs and macOS every handler the
// program sets is entered through one of ours, which hands it the
// contract's signal number.
long SysSigaction(int sig, const struct sigaction* act, struct sigaction* old);
long SysSigprocmask(int how, const sigset_t* set, sigset_t* old);

// Sockets (calls_socket.cc, calls_msg.cc).
long SysSocket(int family, int type, int protocol);
long SysBind(int fd, const struct sockaddr* addr, socklen_t len);
long SysConnect(int fd, const struct sockaddr* addr, socklen_t len);
long SysGetsockname(int fd, struct sockaddr* addr, socklen_t* len);
long SysGetsockopt(int fd, int level, int name, void* value, socklen_t* len);
long SysSetsockopt(int fd, int level, int name, const void* value, socklen_t len);
long SysShutdown(int fd, int how);
long SysSendto(int fd, const void* buf, size_t n, int flags, const struct sockaddr* to,
               socklen_t tolen);
long SysRecvfrom(int fd, void* buf, size_t n, int flags, struct sockaddr* from,
                 socklen_t* fromlen);
long SysSendmsg(int fd, const struct msghdr* m, int flags);
long SysRecvmsg(int fd, struct msghdr* m, int flags);
long SysRecvmmsg(int fd, struct mmsghdr* v, unsigned n, int flags, struct timespec* timeout);

// Linux alone (calls_linux.cc).
long SysEpollCreate1(int flags);
long SysEpollCtl(int epfd, int op, int fd, struct epoll_event* ev);
long SysEpollWait(int epfd, struct epoll_event* evs, int n, int timeout_ms);
long SysEpollPwait(int epfd, struct epoll_event* evs, int n, int timeout_ms,
                   const sigset_t* mask);
long SysTimerfdCreate(int clock, int flags);
long SysTimerfdSettime(int fd, int flags, const struct itimerspec* value,
                       struct itimerspec* old);
long SysCloseRange(unsigned first, unsigned last, int flags);
long SysSyscall(long number, long a1, long a2, long a3, long a4, long a5, long a6);

#endif
