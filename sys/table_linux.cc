// Linux: the contract itself. Every row is the identity; the table is
// here so that the calls have their numbers and the dump its Linux lines.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>

#include "sys/table.h"

namespace {

// The first two uses of NAME expand to the header's value while #NAME keeps the spelling, so
// L(EAGAIN) becomes {11, 11, "EAGAIN"}. Passing the name through another macro first would turn
// the string into the number.
#define L(NAME) {NAME, NAME, #NAME}
// Works on arrays only; given a pointer it would divide the pointer's size instead. The cast
// matches the int counts in SysTable.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// Rows stand in SysCallId order so that HostNumber finds each at its own index; a call Linux lacks
// keeps its place with -1. Zero is a real number here (read), which is why only negative numbers
// mean missing. Exit is exit_group, which ends every thread of the process, not just the calling
// one.
const SysNumber kNumbers[] = {
    {kSysRead, 0, "SYS_READ"},
    {kSysWrite, 1, "SYS_WRITE"},
    {kSysOpen, 2, "SYS_OPEN"},
    {kSysOpenat, 257, "SYS_OPENAT"},
    {kSysClose, 3, "SYS_CLOSE"},
    {kSysStat, 4, "SYS_STAT"},
    {kSysFstat, 5, "SYS_FSTAT"},
    {kSysFstatat, 262, "SYS_NEWFSTATAT"},
    {kSysLseek, 8, "SYS_LSEEK"},
    {kSysPread, 17, "SYS_PREAD64"},
    {kSysPwrite, 18, "SYS_PWRITE64"},
    {kSysAccess, 21, "SYS_ACCESS"},
    {kSysReadlink, 89, "SYS_READLINK"},
    {kSysUnlink, 87, "SYS_UNLINK"},
    {kSysUnlinkat, 263, "SYS_UNLINKAT"},
    {kSysRename, 82, "SYS_RENAME"},
    {kSysRenameat, 264, "SYS_RENAMEAT"},
    {kSysLinkat, 265, "SYS_LINKAT"},
    {kSysMkdir, 83, "SYS_MKDIR"},
    {kSysChdir, 80, "SYS_CHDIR"},
    {kSysFchdir, 81, "SYS_FCHDIR"},
    {kSysFchmodat, 268, "SYS_FCHMODAT"},
    {kSysFchownat, 260, "SYS_FCHOWNAT"},
    {kSysLchown, 94, "SYS_LCHOWN"},
    {kSysUmask, 95, "SYS_UMASK"},
    {kSysFsync, 74, "SYS_FSYNC"},
    {kSysFdatasync, 75, "SYS_FDATASYNC"},
    {kSysFtruncate, 77, "SYS_FTRUNCATE"},
    {kSysFcntl, 72, "SYS_FCNTL"},
    {kSysIoctl, 16, "SYS_IOCTL"},
    {kSysDup2, 33, "SYS_DUP2"},
    {kSysPipe, 22, "SYS_PIPE"},
    {kSysPipe2, 293, "SYS_PIPE2"},
    {kSysPoll, 7, "SYS_POLL"},
    {kSysPpoll, 271, "SYS_PPOLL"},
    {kSysMmap, 9, "SYS_MMAP"},
    {kSysMunmap, 11, "SYS_MUNMAP"},
    {kSysExit, 231, "SYS_EXIT_GROUP"},
    {kSysFork, 57, "SYS_FORK"},
    {kSysVfork, 58, "SYS_VFORK"},
    {kSysExecve, 59, "SYS_EXECVE"},
    {kSysWait4, 61, "SYS_WAIT4"},
    {kSysKill, 62, "SYS_KILL"},
    {kSysGetpid, 39, "SYS_GETPID"},
    {kSysGeteuid, 107, "SYS_GETEUID"},
    {kSysSetsid, 112, "SYS_SETSID"},
    {kSysSigaction, 13, "SYS_RT_SIGACTION"},
    {kSysSigprocmask, 14, "SYS_RT_SIGPROCMASK"},
    {kSysNanosleep, 35, "SYS_NANOSLEEP"},
    {kSysClockGettime, 228, "SYS_CLOCK_GETTIME"},
    {kSysClockNanosleep, 230, "SYS_CLOCK_NANOSLEEP"},
    {kSysGettimeofday, 96, "SYS_GETTIMEOFDAY"},
    {kSysSysctl, -1, "SYS__SYSCTL"},
    {kSysUname, 63, "SYS_UNAME"},
    {kSysSocket, 41, "SYS_SOCKET"},
    {kSysBind, 49, "SYS_BIND"},
    {kSysConnect, 42, "SYS_CONNECT"},
    {kSysGetsockname, 51, "SYS_GETSOCKNAME"},
    {kSysGetsockopt, 55, "SYS_GETSOCKOPT"},
    {kSysSetsockopt, 54, "SYS_SETSOCKOPT"},
    {kSysShutdown, 48, "SYS_SHUTDOWN"},
    {kSysSendto, 44, "SYS_SENDTO"},
    {kSysRecvfrom, 45, "SYS_RECVFROM"},
    {kSysSendmsg, 46, "SYS_SENDMSG"},
    {kSysRecvmsg, 47, "SYS_RECVMSG"},
    {kSysRecvmmsg, 299, "SYS_RECVMMSG"},
    {kSysEpollCreate1, 291, "SYS_EPOLL_CREATE1"},
    {kSysEpollCtl, 233, "SYS_EPOLL_CTL"},
    {kSysEpollWait, 232, "SYS_EPOLL_WAIT"},
    {kSysEpollPwait, 281, "SYS_EPOLL_PWAIT"},
    {kSysTimerfdCreate, 283, "SYS_TIMERFD_CREATE"},
    {kSysTimerfdSettime, 286, "SYS_TIMERFD_SETTIME"},
    {kSysCloseRange, 436, "SYS_CLOSE_RANGE"},
    {kSysClosefrom, -1, "SYS_CLOSEFROM"},
};
// Catches a call added to the enum without a row here. It checks the count, not the order: two
// swapped rows still compile, and HostNumber then finds them by its search.
static_assert(COUNT(kNumbers) == kSysCallCount);

// Aliases need no row of their own: EWOULDBLOCK is EAGAIN's 11 and ENOTSUP is EOPNOTSUPP's 95, so
// a lookup finds them under these names. An errno without a row still passes through unchanged,
// since both errno calls fall back to the number itself on Linux.
const SysValue kErrnos[] = {
    L(EPERM), L(ENOENT), L(ESRCH), L(EINTR), L(EIO), L(ENXIO), L(E2BIG), L(ENOEXEC),
    L(EBADF), L(ECHILD), L(EAGAIN), L(ENOMEM), L(EACCES), L(EFAULT), L(EBUSY), L(EEXIST),
    L(EXDEV), L(ENODEV), L(ENOTDIR), L(EISDIR), L(EINVAL), L(ENFILE), L(EMFILE),
    L(ENOTTY), L(ETXTBSY), L(EFBIG), L(ENOSPC), L(ESPIPE), L(EROFS), L(EMLINK), L(EPIPE),
    L(EDOM), L(ERANGE), L(EDEADLK), L(ENAMETOOLONG), L(ENOLCK), L(ENOSYS), L(ENOTEMPTY),
    L(ELOOP), L(ENOMSG), L(EIDRM), L(ENODATA), L(EREMOTE), L(ENOLINK), L(EPROTO),
    L(EMULTIHOP), L(EBADMSG), L(EOVERFLOW), L(EILSEQ), L(EUSERS), L(ENOTSOCK),
    L(EDESTADDRREQ), L(EMSGSIZE), L(EPROTOTYPE), L(ENOPROTOOPT), L(EPROTONOSUPPORT),
    L(ESOCKTNOSUPPORT), L(EOPNOTSUPP), L(EPFNOSUPPORT), L(EAFNOSUPPORT), L(EADDRINUSE),
    L(EADDRNOTAVAIL), L(ENETDOWN), L(ENETUNREACH), L(ENETRESET), L(ECONNABORTED),
    L(ECONNRESET), L(ENOBUFS), L(EISCONN), L(ENOTCONN), L(ESHUTDOWN), L(ETOOMANYREFS),
    L(ETIMEDOUT), L(ECONNREFUSED), L(EHOSTDOWN), L(EHOSTUNREACH), L(EALREADY),
    L(EINPROGRESS), L(ESTALE), L(EDQUOT), L(ECANCELED), L(EOWNERDEAD),
    L(ENOTRECOVERABLE),
};

// Unlike the errnos, a signal without a row is lost even on Linux, because the signal calls fall
// back to 0. The rows cover 1 to 31; real-time signals therefore translate to 0.
const SysValue kSignals[] = {
    L(SIGHUP), L(SIGINT), L(SIGQUIT), L(SIGILL), L(SIGTRAP), L(SIGABRT), L(SIGBUS),
    L(SIGFPE), L(SIGKILL), L(SIGUSR1), L(SIGSEGV), L(SIGUSR2), L(SIGPIPE), L(SIGALRM),
    L(SIGTERM), L(SIGSTKFLT), L(SIGCHLD), L(SIGCONT), L(SIGSTOP), L(SIGTSTP), L(SIGTTIN),
    L(SIGTTOU), L(SIGURG), L(SIGXCPU), L(SIGXFSZ), L(SIGVTALRM), L(SIGPROF), L(SIGWINCH),
    L(SIGIO), L(SIGPWR), L(SIGSYS),
};

// O_RDONLY is 0 and has no row, as BitsToHost skips zero bits; read-only is simply neither
// O_WRONLY nor O_RDWR. A flag not listed, such as O_NOATIME, is dropped and reported in *unknown
// on Linux too, so a caller that needs a new flag needs a row for it in each table.
const SysValue kOpenFlags[] = {
    L(O_WRONLY), L(O_RDWR), L(O_NONBLOCK), L(O_APPEND), L(O_ASYNC), L(O_NOFOLLOW),
    L(O_CREAT), L(O_TRUNC), L(O_EXCL), L(O_NOCTTY), L(O_DIRECTORY), L(O_CLOEXEC),
};

// Only flag bits belong here. AT_FDCWD is a descriptor value, not a bit, and stands in kConstants.
const SysValue kAtFlags[] = {
    L(AT_SYMLINK_NOFOLLOW), L(AT_SYMLINK_FOLLOW), L(AT_REMOVEDIR),
};

// Whole values, to be looked up with ToHost: F_DUPFD is 0, which the bit functions would skip and
// which a fallback of 0 could not be told from.
const SysValue kFcntlCmds[] = {
    L(F_DUPFD), L(F_GETFD), L(F_SETFD), L(F_GETFL), L(F_SETFL), L(F_GETOWN), L(F_SETOWN),
    L(F_GETLK), L(F_SETLK), L(F_SETLKW), L(F_DUPFD_CLOEXEC),
};

// MSG_WAITFORONE belongs to recvmmsg. The FreeBSD and macOS tables have neither the call nor a row
// for the flag, so BitsToHost reports it there as unknown.
const SysValue kMsgFlags[] = {
    L(MSG_OOB), L(MSG_PEEK), L(MSG_DONTROUTE), L(MSG_EOR), L(MSG_TRUNC), L(MSG_CTRUNC),
    L(MSG_WAITALL), L(MSG_DONTWAIT), L(MSG_NOSIGNAL), L(MSG_CMSG_CLOEXEC),
    L(MSG_WAITFORONE),
};

// SA_RESETHAND is 0x80000000, positive only because the columns are 64-bit longs; BitsToContract
// ignores host bits that are not above zero.
const SysValue kSaFlags[] = {
    L(SA_ONSTACK), L(SA_RESTART), L(SA_RESETHAND), L(SA_NOCLDSTOP), L(SA_NODEFER),
    L(SA_NOCLDWAIT), L(SA_SIGINFO),
};

// MAP_PRIVATE | MAP_ANON is 0x22 here, and each row adds its own host bit: the same pair becomes
// 0x1002 with FreeBSD's table.
const SysValue kMapFlags[] = {
    L(MAP_SHARED), L(MAP_PRIVATE), L(MAP_FIXED), L(MAP_ANON),
};

// Matched as whole numbers, since families are not bits: AF_INET6 is 10 here, 28 on FreeBSD and 30
// on macOS.
const SysValue kFamilies[] = {
    L(AF_UNSPEC), L(AF_UNIX), L(AF_INET), L(AF_INET6), L(AF_NETLINK),
};

// The socket type itself has no row, so BitsToHost on SOCK_STREAM | SOCK_CLOEXEC (0x80001) returns
// 0x80000 and leaves the 1 in *unknown.
const SysValue kSockFlags[] = {
    L(SOCK_CLOEXEC), L(SOCK_NONBLOCK),
};

// SO_PASSCRED is an ordinary SOL_SOCKET option only here; FreeBSD's table keeps its counterpart
// under LOCAL_CREDS in the constants, and macOS's has none.
const SysValue kSocketOptions[] = {
    L(SO_DEBUG), L(SO_ACCEPTCONN), L(SO_REUSEADDR), L(SO_KEEPALIVE), L(SO_DONTROUTE),
    L(SO_BROADCAST), L(SO_LINGER), L(SO_OOBINLINE), L(SO_REUSEPORT), L(SO_SNDBUF),
    L(SO_RCVBUF), L(SO_SNDLOWAT), L(SO_RCVLOWAT), L(SO_SNDTIMEO), L(SO_RCVTIMEO),
    L(SO_ERROR), L(SO_TYPE), L(SO_PASSCRED),
};

// CLOCK_REALTIME is 0, so a lookup needs a fallback other than 0 to notice a missing clock, such
// as the CPU-time clocks in macOS's table.
const SysValue kClocks[] = {
    L(CLOCK_REALTIME), L(CLOCK_MONOTONIC), L(CLOCK_PROCESS_CPUTIME_ID),
    L(CLOCK_THREAD_CPUTIME_ID),
};

// HostConstant finds these by name and reads only the host column, so a row whose value the C
// library does not export can carry -1 as its contract value.
const SysValue kConstants[] = {
    L(AT_FDCWD), L(SOL_SOCKET), L(SIOCGIFCONF), L(FIONBIO), L(FIONREAD), L(SIG_BLOCK),
    L(SIG_UNBLOCK), L(SIG_SETMASK), L(F_RDLCK), L(F_WRLCK), L(F_UNLCK), L(SCM_RIGHTS),
    L(SCM_CREDENTIALS), L(TIMER_ABSTIME), L(SOCK_STREAM), L(SOCK_DGRAM), L(SOCK_RAW),
    L(SOCK_SEQPACKET), L(PROT_READ), L(PROT_WRITE), L(PROT_EXEC), L(FD_CLOEXEC),
    // The kernel's own (asm/signal.h; the C library keeps it to itself),
    // and the restorer's call (raw_x86_64.S).
    {-1, 0x04000000, "SA_RESTORER"}, {-1, 15, "SYS_RT_SIGRETURN"},
};

}  // namespace

// A const at namespace scope is local to its source file unless declared extern first; without
// this line TableOf's reference in table.cc would not link.
extern const SysTable kLinuxTable;
// The initializer is positional and must follow SysTable's member order. The value lists all have
// one type, so two swapped lists would compile and translate wrongly. The sigaction offsets are
// those of the kernel's structure, with flags at 8 and the mask last at 24; the C library's struct
// sigaction is laid out differently and cannot be handed to the raw call. The closing 8 is the
// sigset size, which rt_sigaction and rt_sigprocmask take as an argument and reject with EINVAL if
// it differs.
const SysTable kLinuxTable = {
    SysHost::kLinux,
    "linux",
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
    // struct stat: size; dev (width), ino, nlink (width), mode (width),
    // uid, gid, rdev (width); atim, mtim, ctim, size, blocks, blksize.
    {144, 0, 8, 8, 16, 8, 24, 4, 28, 32, 40, 8, 72, 88, 104, 48, 64, 56},
    // struct flock: size, type, whence, start, len, pid.
    {32, 0, 2, 8, 16, 24},
    // The kernel's sigaction: size, handler, restorer, mask, flags.
    {32, 0, 16, 24, 8},
    8,
    110,
    16,
};
