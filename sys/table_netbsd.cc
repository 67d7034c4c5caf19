// NetBSD 10, amd64. Numbers from sys/kern/syscalls.master through the
// generated syscall.h (research/bsd-abi.md section 2; two sources where
// that table lists the call, the generated header alone otherwise, marked
// "one source"). The calls whose structures grew a 64-bit time_t or
// a wider type are the versioned ones (__stat50, __clock_gettime50, ...);
// the plain numbers are the old structures. lseek, pread, pwrite,
// ftruncate and mmap take a placeholder argument before their 64-bit
// offset (mmap's offset is the seventh argument, read from the stack).
// The names are Go's, which drop the version (SYS_STAT is __stat50) and
// leave out the calls of version 14 (SYS___VFORK14 and
// SYS___SIGPROCMASK14 keep the kernel's name here).
// errno and signal values: bsd-abi.md (Go's tables) and the 4.4BSD
// table they share with FreeBSD; sigaction through __sigaction_sigtramp
// with a trampoline of ours (version 2).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>

#include "sys/table.h"

namespace {

#define R(NAME, HOST) {NAME, HOST, #NAME}
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const SysNumber kNumbers[] = {
    {kSysRead, 3, "SYS_READ"},
    {kSysWrite, 4, "SYS_WRITE"},
    {kSysOpen, 5, "SYS_OPEN"},
    {kSysOpenat, 468, "SYS_OPENAT"},
    {kSysClose, 6, "SYS_CLOSE"},
    {kSysStat, 439, "SYS_STAT"},
    {kSysFstat, 440, "SYS_FSTAT"},
    {kSysFstatat, 466, "SYS_FSTATAT"},
    {kSysLseek, 199, "SYS_LSEEK"},
    {kSysPread, 173, "SYS_PREAD"},
    {kSysPwrite, 174, "SYS_PWRITE"},
    {kSysAccess, 33, "SYS_ACCESS"},
    {kSysReadlink, 58, "SYS_READLINK"},
    {kSysUnlink, 10, "SYS_UNLINK"},
    {kSysUnlinkat, 471, "SYS_UNLINKAT"},
    {kSysRename, 128, "SYS_RENAME"},
    {kSysRenameat, 458, "SYS_RENAMEAT"},  // one source,
    {kSysLinkat, 457, "SYS_LINKAT"},  // one source,
    {kSysMkdir, 136, "SYS_MKDIR"},
    {kSysChdir, 12, "SYS_CHDIR"},
    {kSysFchdir, 13, "SYS_FCHDIR"},
    {kSysFchmodat, 463, "SYS_FCHMODAT"},
    {kSysFchownat, 464, "SYS_FCHOWNAT"},
    {kSysLchown, 275, "SYS_LCHOWN"},
    {kSysUmask, 60, "SYS_UMASK"},
    {kSysFsync, 95, "SYS_FSYNC"},
    {kSysFdatasync, 241, "SYS_FDATASYNC"},  // one source
    {kSysFtruncate, 201, "SYS_FTRUNCATE"},
    {kSysFcntl, 92, "SYS_FCNTL"},
    {kSysIoctl, 54, "SYS_IOCTL"},
    {kSysDup2, 90, "SYS_DUP2"},
    {kSysPipe, 42, "SYS_PIPE"},
    {kSysPipe2, 453, "SYS_PIPE2"},
    {kSysPoll, 209, "SYS_POLL"},
    {kSysPpoll, 437, "SYS_POLLTS"},
    {kSysMmap, 197, "SYS_MMAP"},
    {kSysMunmap, 73, "SYS_MUNMAP"},
    {kSysExit, 1, "SYS_EXIT"},
    {kSysFork, 2, "SYS_FORK"},
    {kSysVfork, 282, "SYS___VFORK14"},
    {kSysExecve, 59, "SYS_EXECVE"},
    {kSysWait4, 449, "SYS_WAIT4"},
    {kSysKill, 37, "SYS_KILL"},
    {kSysGetpid, 20, "SYS_GETPID"},
    {kSysGeteuid, 25, "SYS_GETEUID"},
    {kSysSetsid, 147, "SYS_SETSID"},
    {kSysSigaction, 340, "SYS___SIGACTION_SIGTRAMP"},
    {kSysSigprocmask, 293, "SYS___SIGPROCMASK14"},
    {kSysNanosleep, 430, "SYS_NANOSLEEP"},
    {kSysClockGettime, 427, "SYS_CLOCK_GETTIME"},
    {kSysClockNanosleep, 477, "SYS_CLOCK_NANOSLEEP"},  // one source
    {kSysGettimeofday, 418, "SYS_GETTIMEOFDAY"},
    {kSysSysctl, 202, "SYS___SYSCTL"},
    {kSysUname, -1, "SYS_UNAME"},  // the C library asks sysctl
    {kSysSocket, 394, "SYS_SOCKET"},
    {kSysBind, 104, "SYS_BIND"},
    {kSysConnect, 98, "SYS_CONNECT"},
    {kSysGetsockname, 32, "SYS_GETSOCKNAME"},
    {kSysGetsockopt, 118, "SYS_GETSOCKOPT"},
    {kSysSetsockopt, 105, "SYS_SETSOCKOPT"},
    {kSysShutdown, 134, "SYS_SHUTDOWN"},
    {kSysSendto, 133, "SYS_SENDTO"},
    {kSysRecvfrom, 29, "SYS_RECVFROM"},
    {kSysSendmsg, 28, "SYS_SENDMSG"},
    {kSysRecvmsg, 27, "SYS_RECVMSG"},
    {kSysRecvmmsg, -1, "SYS_RECVMMSG"},  // 475 exists; recvmsg serves, as elsewhere
    {kSysEpollCreate1, -1, "SYS_EPOLL_CREATE1"},
    {kSysEpollCtl, -1, "SYS_EPOLL_CTL"},
    {kSysEpollWait, -1, "SYS_EPOLL_WAIT"},
    {kSysEpollPwait, -1, "SYS_EPOLL_PWAIT"},
    {kSysTimerfdCreate, -1, "SYS_TIMERFD_CREATE"},
    {kSysTimerfdSettime, -1, "SYS_TIMERFD_SETTIME"},
    {kSysCloseRange, -1, "SYS_CLOSE_RANGE"},
    {kSysClosefrom, -1, "SYS_CLOSEFROM"},
};
static_assert(COUNT(kNumbers) == kSysCallCount);

// 1 to 34 are Linux's but for 11 (EAGAIN here is 35, 11 EDEADLK).
const SysValue kErrnos[] = {
    R(EAGAIN, 35), R(EDEADLK, 11), R(EINPROGRESS, 36), R(EALREADY, 37), R(ENOTSOCK, 38),
    R(EDESTADDRREQ, 39), R(EMSGSIZE, 40), R(EPROTOTYPE, 41), R(ENOPROTOOPT, 42),
    R(EPROTONOSUPPORT, 43), R(ESOCKTNOSUPPORT, 44), R(EOPNOTSUPP, 45), R(EPFNOSUPPORT, 46),
    R(EAFNOSUPPORT, 47), R(EADDRINUSE, 48), R(EADDRNOTAVAIL, 49), R(ENETDOWN, 50),
    R(ENETUNREACH, 51), R(ENETRESET, 52), R(ECONNABORTED, 53), R(ECONNRESET, 54),
    R(ENOBUFS, 55), R(EISCONN, 56), R(ENOTCONN, 57), R(ESHUTDOWN, 58), R(ETOOMANYREFS, 59),
    R(ETIMEDOUT, 60), R(ECONNREFUSED, 61), R(ELOOP, 62), R(ENAMETOOLONG, 63),
    R(EHOSTDOWN, 64), R(EHOSTUNREACH, 65), R(ENOTEMPTY, 66), R(EUSERS, 68), R(EDQUOT, 69),
    R(ESTALE, 70), R(EREMOTE, 71), R(ENOLCK, 77), R(ENOSYS, 78), R(EIDRM, 82),
    R(ENOMSG, 83), R(EOVERFLOW, 84), R(EILSEQ, 85), R(ECANCELED, 87),
    R(EBADMSG, 88), R(ENODATA, 89), R(EMULTIHOP, 94), R(ENOLINK, 95), R(EPROTO, 96),
    R(EOWNERDEAD, 97), R(ENOTRECOVERABLE, 98),
};

// The 4.4BSD signals and SIGPWR 32; SIGEMT 7 and SIGINFO 29 have no Linux
// meaning, Linux's SIGSTKFLT none here.
const SysValue kSignals[] = {
    R(SIGHUP, 1), R(SIGINT, 2), R(SIGQUIT, 3), R(SIGILL, 4), R(SIGTRAP, 5), R(SIGABRT, 6),
    R(SIGFPE, 8), R(SIGKILL, 9), R(SIGBUS, 10), R(SIGSEGV, 11), R(SIGSYS, 12),
    R(SIGPIPE, 13), R(SIGALRM, 14), R(SIGTERM, 15), R(SIGURG, 16), R(SIGSTOP, 17),
    R(SIGTSTP, 18), R(SIGCONT, 19), R(SIGCHLD, 20), R(SIGTTIN, 21), R(SIGTTOU, 22),
    R(SIGIO, 23), R(SIGXCPU, 24), R(SIGXFSZ, 25), R(SIGVTALRM, 26), R(SIGPROF, 27),
    R(SIGWINCH, 28), R(SIGUSR1, 30), R(SIGUSR2, 31), R(SIGPWR, 32),
};

const SysValue kOpenFlags[] = {
    R(O_WRONLY, 0x1), R(O_RDWR, 0x2), R(O_NONBLOCK, 0x4), R(O_APPEND, 0x8),
    R(O_ASYNC, 0x40), R(O_NOFOLLOW, 0x100), R(O_CREAT, 0x200), R(O_TRUNC, 0x400),
    R(O_EXCL, 0x800), R(O_NOCTTY, 0x8000), R(O_DIRECTORY, 0x200000), R(O_CLOEXEC, 0x400000),
};

const SysValue kAtFlags[] = {
    R(AT_SYMLINK_NOFOLLOW, 0x200), R(AT_SYMLINK_FOLLOW, 0x400), R(AT_REMOVEDIR, 0x800),
};

// The lock commands and struct flock are 4.4BSD's (one source each:
// research/bsd-test-kernel.md says they were not verified).
const SysValue kFcntlCmds[] = {
    R(F_DUPFD, 0), R(F_GETFD, 1), R(F_SETFD, 2), R(F_GETFL, 3), R(F_SETFL, 4),
    R(F_GETOWN, 5), R(F_SETOWN, 6), R(F_GETLK, 7), R(F_SETLK, 8), R(F_SETLKW, 9),
    R(F_DUPFD_CLOEXEC, 12),
};

const SysValue kMsgFlags[] = {
    R(MSG_OOB, 0x1), R(MSG_PEEK, 0x2), R(MSG_DONTROUTE, 0x4), R(MSG_EOR, 0x8),
    R(MSG_TRUNC, 0x10), R(MSG_CTRUNC, 0x20), R(MSG_WAITALL, 0x40), R(MSG_DONTWAIT, 0x80),
    R(MSG_NOSIGNAL, 0x400), R(MSG_CMSG_CLOEXEC, 0x800),
};

const SysValue kSaFlags[] = {
    R(SA_ONSTACK, 0x1), R(SA_RESTART, 0x2), R(SA_RESETHAND, 0x4), R(SA_NOCLDSTOP, 0x8),
    R(SA_NODEFER, 0x10), R(SA_NOCLDWAIT, 0x20), R(SA_SIGINFO, 0x40),
};

const SysValue kMapFlags[] = {
    R(MAP_SHARED, 0x1), R(MAP_PRIVATE, 0x2), R(MAP_FIXED, 0x10), R(MAP_ANON, 0x1000),
};

// The contract's AF_NETLINK (also its AF_ROUTE) is the host's routing
// socket, PF_ROUTE: 34 on NetBSD since 8 (17 is the old AF_OROUTE, whose
// messages have the old layout).
const SysValue kFamilies[] = {
    R(AF_UNSPEC, 0), R(AF_UNIX, 1), R(AF_INET, 2), R(AF_INET6, 24), {AF_NETLINK, 34, "AF_ROUTE"},
};

const SysValue kSockFlags[] = {
    R(SOCK_CLOEXEC, 0x10000000), R(SOCK_NONBLOCK, 0x20000000),
};

// SO_PASSCRED is LOCAL_CREDS at level 0 (constants below), not a
// SOL_SOCKET option here.
const SysValue kSocketOptions[] = {
    R(SO_DEBUG, 0x1), R(SO_ACCEPTCONN, 0x2), R(SO_REUSEADDR, 0x4), R(SO_KEEPALIVE, 0x8),
    R(SO_DONTROUTE, 0x10), R(SO_BROADCAST, 0x20), R(SO_LINGER, 0x80), R(SO_OOBINLINE, 0x100),
    R(SO_REUSEPORT, 0x200), R(SO_SNDBUF, 0x1001), R(SO_RCVBUF, 0x1002),
    R(SO_SNDLOWAT, 0x1003), R(SO_RCVLOWAT, 0x1004), R(SO_SNDTIMEO, 0x100b),
    R(SO_RCVTIMEO, 0x100c), R(SO_ERROR, 0x1007), R(SO_TYPE, 0x1008),
};

const SysValue kClocks[] = {
    R(CLOCK_REALTIME, 0), R(CLOCK_MONOTONIC, 3), R(CLOCK_PROCESS_CPUTIME_ID, 0x40000000),
    R(CLOCK_THREAD_CPUTIME_ID, 0x20000000),
};

// SIOCGIFCONF is _IOWR('i', 38, struct ifconf) (Go's tables; the old
// number 36 took a smaller ifreq); records are whole 144-byte ifreqs.
// SCM_CREDS 0x10 carries a struct sockcred with the pid first once
// LOCAL_CREDS 4 (level 0) is on; 0x04 and LOCAL_CREDS 1 are the
// structure before NetBSD 7 (sys/socket.h, sys/un.h; Go 1.19's tables still
// show the old 0x04).
const SysValue kConstants[] = {
    // fcntl's F_CLOSEM closes every descriptor from its first argument on
    // (Go's table, and the test kernel's own reading of fcntl(2)).
    {-1, 10, "F_CLOSEM"},
    R(AT_FDCWD, -100), R(SOL_SOCKET, 0xffff), R(SIOCGIFCONF, 0xc0106926),
    R(FIONBIO, 0x8004667e), R(FIONREAD, 0x4004667f), R(SIG_BLOCK, 1), R(SIG_UNBLOCK, 2),
    R(SIG_SETMASK, 3), R(F_RDLCK, 1), R(F_WRLCK, 3), R(F_UNLCK, 2), R(SCM_RIGHTS, 1),
    {SCM_CREDENTIALS, 0x10, "SCM_CREDS"}, {0, 0, "SOL_LOCAL"},
    {SO_PASSCRED, 4, "LOCAL_CREDS"}, R(TIMER_ABSTIME, 1), R(SOCK_STREAM, 1),
    R(SOCK_DGRAM, 2), R(SOCK_RAW, 3), R(SOCK_SEQPACKET, 5), R(PROT_READ, 1),
    R(PROT_WRITE, 2), R(PROT_EXEC, 4), R(FD_CLOEXEC, 1),
    // sysctl names for uname (4.4BSD's numbers).
    {-1, 1, "CTL_KERN"}, {-1, 6, "CTL_HW"}, {-1, 1, "KERN_OSTYPE"}, {-1, 2, "KERN_OSRELEASE"},
    {-1, 4, "KERN_VERSION"}, {-1, 10, "KERN_HOSTNAME"}, {-1, 1, "HW_MACHINE"},
    {-1, 308, "SYS_SETCONTEXT"},  // the trampoline's (raw_x86_64.S)
};

}  // namespace

extern const SysTable kNetbsdTable;
const SysTable kNetbsdTable = {
    SysHost::kNetbsd,
    "netbsd",
    kNumbers,
    COUNT(kNumbers),
    {kErrnos, COUNT(kErrnos)},
    {kSignals, COUNT(kSignals)},
    {kOpenFlags, COUNT(kOpenFlags)},
    {kAtFlags, COUNT(kAtFlags)},
    {kFcntlCmds, COUNT(kFcntlCmds)},
    {kMsgFlags, COUNT(kMsgFlags)},
    {kSaFlags, COUNT(kSaFlags)},
    {kMapFlags, COUNT(kMapFlags)},
    {kFamilies, COUNT(kFamilies)},
    {kSockFlags, COUNT(kSockFlags)},
    {kSocketOptions, COUNT(kSocketOptions)},
    {kClocks, COUNT(kClocks)},
    {kConstants, COUNT(kConstants)},
    // struct stat (__stat50): 152 bytes; dev 0 (8), mode 8 (4), ino 16,
    // nlink 24 (4), uid 28, gid 32, rdev 40 (8); atim 48, mtim 64, ctim 80,
    // size 112, blocks 120, blksize 128.
    {152, 0, 8, 16, 24, 4, 8, 4, 28, 32, 40, 8, 48, 64, 80, 112, 120, 128},
    // struct flock: l_start 0, l_len 8, l_pid 16, l_type 20, l_whence 22;
    // 24 bytes.
    {24, 20, 22, 0, 8, 16},
    // sigaction: handler 0, mask 8 (16), flags 24; 32 bytes; the
    // trampoline goes as the call's fourth argument.
    {32, 0, -1, 8, 24},
    16,
    106,
    16,
};
