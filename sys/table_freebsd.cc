// FreeBSD 12 and later, amd64. Numbers from sys/kern/syscalls.master
// (research/bsd-abi.md section 2, two sources each: the generated
// syscall.h and Go's tables); errno, signals, open, socket, fcntl and
// sigaction values from bsd-abi.md and FreeBSD's manual pages (errno(2),
// signal(3), open(2), fcntl(2), socket(2), setsockopt(2), unix(4),
// sigaction(2)). Rows marked "one source" rest on bsd-abi.md or the
// header text alone.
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
    {kSysOpenat, 499, "SYS_OPENAT"},
    {kSysClose, 6, "SYS_CLOSE"},
    {kSysStat, -1, "SYS_STAT"},  // gone since 12: fstatat(AT_FDCWD)
    {kSysFstat, 551, "SYS_FSTAT"},
    {kSysFstatat, 552, "SYS_FSTATAT"},
    {kSysLseek, 478, "SYS_LSEEK"},
    {kSysPread, 475, "SYS_PREAD"},
    {kSysPwrite, 476, "SYS_PWRITE"},
    {kSysAccess, 33, "SYS_ACCESS"},
    {kSysReadlink, 58, "SYS_READLINK"},
    {kSysUnlink, 10, "SYS_UNLINK"},
    {kSysUnlinkat, 503, "SYS_UNLINKAT"},
    {kSysRename, 128, "SYS_RENAME"},
    {kSysRenameat, 501, "SYS_RENAMEAT"},
    {kSysLinkat, 495, "SYS_LINKAT"},
    {kSysMkdir, 136, "SYS_MKDIR"},
    {kSysChdir, 12, "SYS_CHDIR"},
    {kSysFchdir, 13, "SYS_FCHDIR"},
    {kSysFchmodat, 490, "SYS_FCHMODAT"},
    {kSysFchownat, 491, "SYS_FCHOWNAT"},
    {kSysLchown, 254, "SYS_LCHOWN"},
    {kSysUmask, 60, "SYS_UMASK"},
    {kSysFsync, 95, "SYS_FSYNC"},
    {kSysFdatasync, 550, "SYS_FDATASYNC"},  // one source (syscalls.master, 11.1 and later)
    {kSysFtruncate, 480, "SYS_FTRUNCATE"},
    {kSysFcntl, 92, "SYS_FCNTL"},
    {kSysIoctl, 54, "SYS_IOCTL"},
    {kSysDup2, 90, "SYS_DUP2"},
    {kSysPipe, -1, "SYS_PIPE"},  // 42 is the old freebsd10_pipe: pipe2 serves
    {kSysPipe2, 542, "SYS_PIPE2"},
    {kSysPoll, 209, "SYS_POLL"},
    {kSysPpoll, 545, "SYS_PPOLL"},
    {kSysMmap, 477, "SYS_MMAP"},
    {kSysMunmap, 73, "SYS_MUNMAP"},
    {kSysExit, 1, "SYS_EXIT"},
    {kSysFork, 2, "SYS_FORK"},
    {kSysVfork, 66, "SYS_VFORK"},
    {kSysExecve, 59, "SYS_EXECVE"},
    {kSysWait4, 7, "SYS_WAIT4"},
    {kSysKill, 37, "SYS_KILL"},
    {kSysGetpid, 20, "SYS_GETPID"},
    {kSysGeteuid, 25, "SYS_GETEUID"},
    {kSysSetsid, 147, "SYS_SETSID"},
    {kSysSigaction, 416, "SYS_SIGACTION"},
    {kSysSigprocmask, 340, "SYS_SIGPROCMASK"},
    {kSysNanosleep, 240, "SYS_NANOSLEEP"},
    {kSysClockGettime, 232, "SYS_CLOCK_GETTIME"},
    {kSysClockNanosleep, 244, "SYS_CLOCK_NANOSLEEP"},  // one source (11.1 and later)
    {kSysGettimeofday, 116, "SYS_GETTIMEOFDAY"},
    {kSysSysctl, 202, "SYS___SYSCTL"},
    {kSysUname, -1, "SYS_UNAME"},  // the C library asks sysctl
    {kSysSocket, 97, "SYS_SOCKET"},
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
    {kSysRecvmmsg, -1, "SYS_RECVMMSG"},  // the C library's, over recvmsg
    {kSysEpollCreate1, -1, "SYS_EPOLL_CREATE1"},
    {kSysEpollCtl, -1, "SYS_EPOLL_CTL"},
    {kSysEpollWait, -1, "SYS_EPOLL_WAIT"},
    {kSysEpollPwait, -1, "SYS_EPOLL_PWAIT"},
    {kSysTimerfdCreate, -1, "SYS_TIMERFD_CREATE"},
    {kSysTimerfdSettime, -1, "SYS_TIMERFD_SETTIME"},
    {kSysCloseRange, -1, "SYS_CLOSE_RANGE"},
    // closefrom(2) of the manual pages and Go's table.
    {kSysClosefrom, 509, "SYS_CLOSEFROM"},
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
    R(ENOMSG, 83), R(EOVERFLOW, 84), R(ECANCELED, 85), R(EILSEQ, 86),
    {ENODATA, 87, "ENOATTR"}, R(EBADMSG, 89), R(EMULTIHOP, 90), R(ENOLINK, 91),
    R(EPROTO, 92), R(ENOTRECOVERABLE, 95), R(EOWNERDEAD, 96),
};

// The 4.4BSD signals; SIGEMT 7 and SIGINFO 29 have no Linux meaning,
// Linux's SIGSTKFLT and SIGPWR none here.
const SysValue kSignals[] = {
    R(SIGHUP, 1), R(SIGINT, 2), R(SIGQUIT, 3), R(SIGILL, 4), R(SIGTRAP, 5), R(SIGABRT, 6),
    R(SIGFPE, 8), R(SIGKILL, 9), R(SIGBUS, 10), R(SIGSEGV, 11), R(SIGSYS, 12),
    R(SIGPIPE, 13), R(SIGALRM, 14), R(SIGTERM, 15), R(SIGURG, 16), R(SIGSTOP, 17),
    R(SIGTSTP, 18), R(SIGCONT, 19), R(SIGCHLD, 20), R(SIGTTIN, 21), R(SIGTTOU, 22),
    R(SIGIO, 23), R(SIGXCPU, 24), R(SIGXFSZ, 25), R(SIGVTALRM, 26), R(SIGPROF, 27),
    R(SIGWINCH, 28), R(SIGUSR1, 30), R(SIGUSR2, 31),
};

const SysValue kOpenFlags[] = {
    R(O_WRONLY, 0x1), R(O_RDWR, 0x2), R(O_NONBLOCK, 0x4), R(O_APPEND, 0x8),
    R(O_ASYNC, 0x40), R(O_NOFOLLOW, 0x100), R(O_CREAT, 0x200), R(O_TRUNC, 0x400),
    R(O_EXCL, 0x800), R(O_NOCTTY, 0x8000), R(O_DIRECTORY, 0x20000), R(O_CLOEXEC, 0x100000),
};

const SysValue kAtFlags[] = {
    R(AT_SYMLINK_NOFOLLOW, 0x200), R(AT_SYMLINK_FOLLOW, 0x400), R(AT_REMOVEDIR, 0x800),
};

// F_GETLK, F_SETLK, F_SETLKW 11, 12, 13 take the structure with l_sysid;
// 7, 8, 9 are the old one.
const SysValue kFcntlCmds[] = {
    R(F_DUPFD, 0), R(F_GETFD, 1), R(F_SETFD, 2), R(F_GETFL, 3), R(F_SETFL, 4),
    R(F_GETOWN, 5), R(F_SETOWN, 6), R(F_GETLK, 11), R(F_SETLK, 12), R(F_SETLKW, 13),
    R(F_DUPFD_CLOEXEC, 17),
};

const SysValue kMsgFlags[] = {
    R(MSG_OOB, 0x1), R(MSG_PEEK, 0x2), R(MSG_DONTROUTE, 0x4), R(MSG_EOR, 0x8),
    R(MSG_TRUNC, 0x10), R(MSG_CTRUNC, 0x20), R(MSG_WAITALL, 0x40), R(MSG_DONTWAIT, 0x80),
    R(MSG_NOSIGNAL, 0x20000), R(MSG_CMSG_CLOEXEC, 0x40000),
};

const SysValue kSaFlags[] = {
    R(SA_ONSTACK, 0x1), R(SA_RESTART, 0x2), R(SA_RESETHAND, 0x4), R(SA_NOCLDSTOP, 0x8),
    R(SA_NODEFER, 0x10), R(SA_NOCLDWAIT, 0x20), R(SA_SIGINFO, 0x40),
};

const SysValue kMapFlags[] = {
    R(MAP_SHARED, 0x1), R(MAP_PRIVATE, 0x2), R(MAP_FIXED, 0x10), R(MAP_ANON, 0x1000),
};

// The contract's AF_NETLINK (also its AF_ROUTE) is the host's routing
// socket, PF_ROUTE.
const SysValue kFamilies[] = {
    R(AF_UNSPEC, 0), R(AF_UNIX, 1), R(AF_INET, 2), R(AF_INET6, 28), {AF_NETLINK, 17, "AF_ROUTE"},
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
    R(SO_SNDLOWAT, 0x1003), R(SO_RCVLOWAT, 0x1004), R(SO_SNDTIMEO, 0x1005),
    R(SO_RCVTIMEO, 0x1006), R(SO_ERROR, 0x1007), R(SO_TYPE, 0x1008),
};

const SysValue kClocks[] = {
    R(CLOCK_REALTIME, 0), R(CLOCK_MONOTONIC, 4), R(CLOCK_PROCESS_CPUTIME_ID, 15),
    R(CLOCK_THREAD_CPUTIME_ID, 14),
};

// SIOCGIFCONF is _IOWR('i', 36, struct ifconf) with a 16-byte ifconf;
// FIONBIO _IOW('f', 126, int), FIONREAD _IOR('f', 127, int). SCM_CREDS
// carries a struct sockcred once LOCAL_CREDS (level 0) is on; SCM_CREDS2
// (one source: sys/socket.h of 13) a struct sockcred2, which this layer
// reads but does not ask for.
const SysValue kConstants[] = {
    R(AT_FDCWD, -100), R(SOL_SOCKET, 0xffff), R(SIOCGIFCONF, 0xc0106924),
    R(FIONBIO, 0x8004667e), R(FIONREAD, 0x4004667f), R(SIG_BLOCK, 1), R(SIG_UNBLOCK, 2),
    R(SIG_SETMASK, 3), R(F_RDLCK, 1), R(F_WRLCK, 3), R(F_UNLCK, 2), R(SCM_RIGHTS, 1),
    {SCM_CREDENTIALS, 3, "SCM_CREDS"}, {-1, 8, "SCM_CREDS2"}, {0, 0, "SOL_LOCAL"},
    {SO_PASSCRED, 2, "LOCAL_CREDS"}, R(TIMER_ABSTIME, 1), R(SOCK_STREAM, 1),
    R(SOCK_DGRAM, 2), R(SOCK_RAW, 3), R(SOCK_SEQPACKET, 5), R(PROT_READ, 1),
    R(PROT_WRITE, 2), R(PROT_EXEC, 4), R(FD_CLOEXEC, 1),
    // sysctl names for uname (4.4BSD's numbers).
    {-1, 1, "CTL_KERN"}, {-1, 6, "CTL_HW"}, {-1, 1, "KERN_OSTYPE"}, {-1, 2, "KERN_OSRELEASE"},
    {-1, 4, "KERN_VERSION"}, {-1, 10, "KERN_HOSTNAME"}, {-1, 1, "HW_MACHINE"},
};

}  // namespace

extern const SysTable kFreebsdTable;
const SysTable kFreebsdTable = {
    SysHost::kFreebsd,
    "freebsd",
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
    // struct stat (12 and later): 224 bytes; dev 0 (8), ino 8, nlink 16
    // (8), mode 24 (2), uid 28, gid 32, rdev 40 (8); atim 48, mtim 64,
    // ctim 80, size 112, blocks 120, blksize 128.
    {224, 0, 8, 8, 16, 8, 24, 2, 28, 32, 40, 8, 48, 64, 80, 112, 120, 128},
    // struct flock: l_start 0, l_len 8, l_pid 16, l_type 20, l_whence 22,
    // l_sysid 24; 32 bytes.
    {32, 20, 22, 0, 8, 16},
    // sigaction: handler 0, flags 8, mask 12 (16); 32 bytes; the kernel's
    // own signal code returns from the handler.
    {32, 0, -1, 12, 8},
    16,
    106,
    16,
};
