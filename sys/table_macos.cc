// macOS, x86-64. BSD system-call numbers from xnu's bsd/kern/syscalls.master
// (research/bsd-abi.md section 2, two sources: xnu and Go's tables from
// the 10.14 SDK); the call adds the Unix class, 0x2000000. Apple does not
// promise these numbers. errno, open, fcntl, socket and stat values from
// xnu's headers as bsd-abi.md gives them; what it leaves out (F_GETOWN,
// the SO_ options, the lock values) is the 4.4BSD value, one source. No
// macOS runs here: nothing in this table has met the kernel. There is no
// clock_gettime, nanosleep, pipe2 or ppoll system call: gettimeofday,
// select, pipe and poll stand in (sys/calls_time.cc, calls_file.cc). The
// kernel reads struct stat64 (fstat64, fstatat64), and sigaction's new
// action carries the trampoline (sa_tramp).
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
    {kSysOpenat, 463, "SYS_OPENAT"},
    {kSysClose, 6, "SYS_CLOSE"},
    {kSysStat, 338, "SYS_STAT64"},
    {kSysFstat, 339, "SYS_FSTAT64"},
    {kSysFstatat, 470, "SYS_FSTATAT64"},
    {kSysLseek, 199, "SYS_LSEEK"},
    {kSysPread, 153, "SYS_PREAD"},
    {kSysPwrite, 154, "SYS_PWRITE"},
    {kSysAccess, 33, "SYS_ACCESS"},
    {kSysReadlink, 58, "SYS_READLINK"},
    {kSysUnlink, 10, "SYS_UNLINK"},
    {kSysUnlinkat, 472, "SYS_UNLINKAT"},
    {kSysRename, 128, "SYS_RENAME"},
    {kSysRenameat, 465, "SYS_RENAMEAT"},
    {kSysLinkat, 471, "SYS_LINKAT"},
    {kSysMkdir, 136, "SYS_MKDIR"},
    {kSysChdir, 12, "SYS_CHDIR"},
    {kSysFchdir, 13, "SYS_FCHDIR"},
    {kSysFchmodat, 467, "SYS_FCHMODAT"},
    {kSysFchownat, 468, "SYS_FCHOWNAT"},
    {kSysLchown, 364, "SYS_LCHOWN"},
    {kSysUmask, 60, "SYS_UMASK"},
    {kSysFsync, 95, "SYS_FSYNC"},
    {kSysFdatasync, 187, "SYS_FDATASYNC"},  // one source
    {kSysFtruncate, 201, "SYS_FTRUNCATE"},
    {kSysFcntl, 92, "SYS_FCNTL"},
    {kSysIoctl, 54, "SYS_IOCTL"},
    {kSysDup2, 90, "SYS_DUP2"},
    {kSysPipe, 42, "SYS_PIPE"},  // both descriptors in rax and rdx
    {kSysPipe2, -1, "SYS_PIPE2"},
    {kSysPoll, 230, "SYS_POLL"},
    {kSysPpoll, -1, "SYS_PPOLL"},
    {kSysMmap, 197, "SYS_MMAP"},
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
    {kSysSigaction, 46, "SYS_SIGACTION"},
    {kSysSigprocmask, 48, "SYS_SIGPROCMASK"},
    {kSysNanosleep, 93, "SYS_SELECT"},  // select with no descriptors sleeps,
    {kSysClockGettime, -1, "SYS_CLOCK_GETTIME"},
    {kSysClockNanosleep, -1, "SYS_CLOCK_NANOSLEEP"},
    {kSysGettimeofday, 116, "SYS_GETTIMEOFDAY"},
    {kSysSysctl, 202, "SYS_SYSCTL"},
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
    {kSysClosefrom, -1, "SYS_CLOSEFROM"},
};
static_assert(COUNT(kNumbers) == kSysCallCount);

// 1 to 34 are Linux's but for 11 (EAGAIN here is 35, 11 EDEADLK).
const SysValue kErrnos[] = {
    R(EAGAIN, 35), R(EDEADLK, 11), R(EINPROGRESS, 36), R(EALREADY, 37), R(ENOTSOCK, 38),
    R(EDESTADDRREQ, 39), R(EMSGSIZE, 40), R(EPROTOTYPE, 41), R(ENOPROTOOPT, 42),
    R(EPROTONOSUPPORT, 43), R(ESOCKTNOSUPPORT, 44), R(EOPNOTSUPP, 102), {EOPNOTSUPP, 45, "ENOTSUP"}, R(EPFNOSUPPORT, 46),
    R(EAFNOSUPPORT, 47), R(EADDRINUSE, 48), R(EADDRNOTAVAIL, 49), R(ENETDOWN, 50),
    R(ENETUNREACH, 51), R(ENETRESET, 52), R(ECONNABORTED, 53), R(ECONNRESET, 54),
    R(ENOBUFS, 55), R(EISCONN, 56), R(ENOTCONN, 57), R(ESHUTDOWN, 58), R(ETOOMANYREFS, 59),
    R(ETIMEDOUT, 60), R(ECONNREFUSED, 61), R(ELOOP, 62), R(ENAMETOOLONG, 63),
    R(EHOSTDOWN, 64), R(EHOSTUNREACH, 65), R(ENOTEMPTY, 66), R(EUSERS, 68), R(EDQUOT, 69),
    R(ESTALE, 70), R(EREMOTE, 71), R(ENOLCK, 77), R(ENOSYS, 78), R(EOVERFLOW, 84),
    R(ECANCELED, 89), R(EIDRM, 90), R(ENOMSG, 91), R(EILSEQ, 92), R(EBADMSG, 94),
    R(EMULTIHOP, 95), R(ENODATA, 96), R(ENOLINK, 97), R(EPROTO, 100),
    R(ENOTRECOVERABLE, 104), R(EOWNERDEAD, 105),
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
    R(O_EXCL, 0x800), R(O_NOCTTY, 0x20000), R(O_DIRECTORY, 0x100000), R(O_CLOEXEC, 0x1000000),
};

const SysValue kAtFlags[] = {
    R(AT_SYMLINK_NOFOLLOW, 0x20), R(AT_SYMLINK_FOLLOW, 0x40), R(AT_REMOVEDIR, 0x80),
};

// The lock commands and struct flock are 4.4BSD's (one source).
const SysValue kFcntlCmds[] = {
    R(F_DUPFD, 0), R(F_GETFD, 1), R(F_SETFD, 2), R(F_GETFL, 3), R(F_SETFL, 4),
    R(F_GETOWN, 5), R(F_SETOWN, 6), R(F_GETLK, 7), R(F_SETLK, 8), R(F_SETLKW, 9),
    R(F_DUPFD_CLOEXEC, 67),
};

const SysValue kMsgFlags[] = {
    R(MSG_OOB, 0x1), R(MSG_PEEK, 0x2), R(MSG_DONTROUTE, 0x4), R(MSG_EOR, 0x8),
    R(MSG_TRUNC, 0x10), R(MSG_CTRUNC, 0x20), R(MSG_WAITALL, 0x40), R(MSG_DONTWAIT, 0x80),
    R(MSG_NOSIGNAL, 0x80000),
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
    R(AF_UNSPEC, 0), R(AF_UNIX, 1), R(AF_INET, 2), R(AF_INET6, 30), {AF_NETLINK, 17, "AF_ROUTE"},
};

const SysValue kSockFlags[] = {
    {SOCK_CLOEXEC, -1, "SOCK_CLOEXEC"}, {SOCK_NONBLOCK, -1, "SOCK_NONBLOCK"},
};

// No option passes a datagram's sender: SO_PASSCRED has no row.
const SysValue kSocketOptions[] = {
    R(SO_DEBUG, 0x1), R(SO_ACCEPTCONN, 0x2), R(SO_REUSEADDR, 0x4), R(SO_KEEPALIVE, 0x8),
    R(SO_DONTROUTE, 0x10), R(SO_BROADCAST, 0x20), R(SO_LINGER, 0x80), R(SO_OOBINLINE, 0x100),
    R(SO_REUSEPORT, 0x200), R(SO_SNDBUF, 0x1001), R(SO_RCVBUF, 0x1002),
    R(SO_SNDLOWAT, 0x1003), R(SO_RCVLOWAT, 0x1004), R(SO_SNDTIMEO, 0x1005),
    R(SO_RCVTIMEO, 0x1006), R(SO_ERROR, 0x1007), R(SO_TYPE, 0x1008),
};

const SysValue kClocks[] = {
    R(CLOCK_REALTIME, 0), R(CLOCK_MONOTONIC, 6),
};

// SIOCGIFCONF is _IOWR('i', 36, struct ifconf) with the 12-byte packed
// ifconf (xnu's sockio.h and if.h); FIONBIO _IOW('f', 126, int), FIONREAD
// _IOR('f', 127, int). AT_FDCWD is -2 here. No TIMER_ABSTIME.
const SysValue kConstants[] = {
    R(AT_FDCWD, -2), R(SOL_SOCKET, 0xffff), R(SIOCGIFCONF, 0xc00c6924),
    R(FIONBIO, 0x8004667e), R(FIONREAD, 0x4004667f), R(SIG_BLOCK, 1), R(SIG_UNBLOCK, 2),
    R(SIG_SETMASK, 3), R(F_RDLCK, 1), R(F_WRLCK, 3), R(F_UNLCK, 2), R(SCM_RIGHTS, 1),
    R(SOCK_STREAM, 1),
    R(SOCK_DGRAM, 2), R(SOCK_RAW, 3), R(SOCK_SEQPACKET, 5), R(PROT_READ, 1),
    R(PROT_WRITE, 2), R(PROT_EXEC, 4), R(FD_CLOEXEC, 1),
    // sysctl names for uname (4.4BSD's numbers).
    {-1, 1, "CTL_KERN"}, {-1, 6, "CTL_HW"}, {-1, 1, "KERN_OSTYPE"}, {-1, 2, "KERN_OSRELEASE"},
    {-1, 4, "KERN_VERSION"}, {-1, 10, "KERN_HOSTNAME"}, {-1, 1, "HW_MACHINE"},
    {-1, 184, "SYS_SIGRETURN"},  // the trampoline's (raw_x86_64.S)
};

}  // namespace

extern const SysTable kMacosTable;
const SysTable kMacosTable = {
    SysHost::kMacos,
    "macos",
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
    // struct stat64: 144 bytes; dev 0 (4), mode 4 (2), nlink 6 (2), ino 8,
    // uid 16, gid 20, rdev 24 (4); atim 32, mtim 48, ctim 64, size 96,
    // blocks 104, blksize 112.
    {144, 0, 4, 8, 6, 2, 4, 2, 16, 20, 24, 4, 32, 48, 64, 96, 104, 112},
    // struct flock: l_start 0, l_len 8, l_pid 16, l_type 20, l_whence 22;
    // 24 bytes.
    {24, 20, 22, 0, 8, 16},
    // struct __sigaction (the new action): handler 0, tramp 8, mask 16 (4),
    // flags 20; 24 bytes. The old action comes back as struct sigaction:
    // handler 0, mask 8, flags 12 (sys/calls_signal.cc).
    {24, 0, 8, 16, 20},
    4,
    106,
    12,
};
