// Numbers of FreeBSD 12+ and NetBSD 10 (their sys/kern/syscalls.master).
// The rows marked "esbuild" are made by the FreeBSD or NetBSD esbuild runs
// of esbuild_check.sh ("serve": by its HTTP serve) and so checked by a
// real program. The others rest on the documents alone: bsd-abi.md
// section 2 where it lists the call (two sources there: the generated
// syscall.h and Go's tables), syscalls.master alone otherwise. Rows
// marked "probe" are made by probe/bsd_probe.cc (built for each of the
// two), which checks that the translation does what the documents say, not
// that the documents are right. Rows marked "zav" are made by the loader
// started as a BSD program (zav_check.sh).
//
// The calls the daemon makes and esbuild does not: NetBSD's link,
// symlink, fdatasync, lchown, linkat, renameat and recvmmsg are also in Go's
// generated table (syscall/zsysnum_netbsd_amd64.go), FreeBSD's link,
// symlink, lchown, linkat, renameat and closefrom too (zsysnum_freebsd_amd64.go); FreeBSD's
// fdatasync (550) and both clock_nanosleep calls (FreeBSD 244, NetBSD 477)
// are newer than Go's tables and rest on syscalls.master alone.
#include "tests/bsdkernel/numbers.h"

namespace bsdk {
namespace {

const NumberRow kFreeBsd[] = {
    {1, Op::kExit, "exit"},                       // esbuild, probe
    {2, Op::kFork, "fork"},                       // probe
    {3, Op::kRead, "read"},                       // esbuild, probe
    {4, Op::kWrite, "write"},                     // esbuild, probe
    {5, Op::kOpen, "open"},                       // esbuild, probe
    {6, Op::kClose, "close"},                     // esbuild, probe
    {7, Op::kWait4, "wait4"},                     // probe
    {9, Op::kLink, "link"},                       // probe
    {10, Op::kUnlink, "unlink"},                  // probe
    {12, Op::kChdir, "chdir"},                    // probe
    {13, Op::kFchdir, "fchdir"},                  // probe
    {15, Op::kChmod, "chmod"},                    // probe
    {16, Op::kChown, "chown"},
    {20, Op::kGetpid, "getpid"},                  // esbuild, probe
    {24, Op::kGetuid, "getuid"},
    {25, Op::kGeteuid, "geteuid"},                // probe
    {27, Op::kRecvmsg, "recvmsg"},                // probe
    {28, Op::kSendmsg, "sendmsg"},
    {29, Op::kRecvfrom, "recvfrom"},              // probe
    {30, Op::kAccept, "accept"},
    {31, Op::kGetpeername, "getpeername"},
    {32, Op::kGetsockname, "getsockname"},        // esbuild serve, probe
    {33, Op::kAccess, "access"},                  // zav, probe
    {37, Op::kKill, "kill"},                      // probe
    {39, Op::kGetppid, "getppid"},
    {41, Op::kDup, "dup"},
    {43, Op::kGetegid, "getegid"},
    {47, Op::kGetgid, "getgid"},
    {53, Op::kSigaltstack, "sigaltstack"},        // esbuild
    {54, Op::kIoctl, "ioctl"},                    // probe
    {57, Op::kSymlink, "symlink"},                // probe
    {58, Op::kReadlink, "readlink"},              // probe
    {59, Op::kExecve, "execve"},                  // probe
    {60, Op::kUmask, "umask"},                    // probe
    {66, Op::kVfork, "vfork"},                    // probe
    {73, Op::kMunmap, "munmap"},                  // esbuild, probe
    {74, Op::kMprotect, "mprotect"},              // probe
    {75, Op::kMadvise, "madvise"},                // esbuild
    {90, Op::kDup2, "dup2"},                      // probe
    {92, Op::kFcntl, "fcntl"},                    // esbuild, probe
    {93, Op::kSelect, "select"},
    {95, Op::kFsync, "fsync"},                    // probe
    {97, Op::kSocket, "socket"},                  // esbuild serve, probe
    {98, Op::kConnect, "connect"},
    {104, Op::kBind, "bind"},                     // esbuild serve, probe
    {105, Op::kSetsockopt, "setsockopt"},         // esbuild serve, probe
    {106, Op::kListen, "listen"},                 // esbuild serve
    {116, Op::kGettimeofday, "gettimeofday"},
    {118, Op::kGetsockopt, "getsockopt"},         // probe
    {120, Op::kReadv, "readv"},
    {121, Op::kWritev, "writev"},
    {123, Op::kFchown, "fchown"},                 // probe
    {124, Op::kFchmod, "fchmod"},
    {128, Op::kRename, "rename"},                 // probe
    {131, Op::kFlock, "flock"},
    {133, Op::kSendto, "sendto"},                 // probe
    {134, Op::kShutdown, "shutdown"},             // probe
    {135, Op::kSocketpair, "socketpair"},
    {136, Op::kMkdir, "mkdir"},                   // probe
    {137, Op::kRmdir, "rmdir"},                   // probe
    {147, Op::kSetsid, "setsid"},                 // probe
    {165, Op::kSysarch, "sysarch"},               // esbuild
    {194, Op::kGetrlimit, "getrlimit"},           // esbuild
    {195, Op::kSetrlimit, "setrlimit"},
    {202, Op::kSysctl, "__sysctl"},               // esbuild, probe
    {209, Op::kPoll, "poll"},                     // probe
    {232, Op::kClockGettime, "clock_gettime"},    // esbuild, probe
    {234, Op::kClockGetres, "clock_getres"},
    {240, Op::kNanosleep, "nanosleep"},           // esbuild, probe
    {244, Op::kClockNanosleep, "clock_nanosleep"},  // probe
    {253, Op::kIssetugid, "issetugid"},           // esbuild
    {254, Op::kLchown, "lchown"},                 // probe
    {326, Op::kGetcwd, "__getcwd"},
    {331, Op::kSchedYield, "sched_yield"},        // esbuild
    {340, Op::kSigprocmask, "sigprocmask"},       // esbuild, probe
    {341, Op::kSigsuspend, "sigsuspend"},         // probe
    {362, Op::kKqueue, "kqueue"},                 // esbuild serve, probe
    {363, Op::kKeventOld, "freebsd11_kevent"},    // esbuild 0.14 serve
    {416, Op::kSigaction, "sigaction"},           // esbuild, probe
    {417, Op::kSigreturn, "sigreturn"},           // probe
    {431, Op::kThrExit, "thr_exit"},
    {432, Op::kThrSelf, "thr_self"},              // esbuild
    {433, Op::kThrKill, "thr_kill"},              // esbuild
    {454, Op::kUmtxOp, "_umtx_op"},               // esbuild
    {455, Op::kThrNew, "thr_new"},                // esbuild, probe
    {475, Op::kPread, "pread"},                   // zav, probe
    {476, Op::kPwrite, "pwrite"},                 // probe
    {477, Op::kMmap, "mmap"},                     // esbuild, probe
    {478, Op::kLseek, "lseek"},                   // probe
    {480, Op::kFtruncate, "ftruncate"},           // probe
    {481, Op::kThrKill2, "thr_kill2"},
    {487, Op::kCpusetGetaffinity, "cpuset_getaffinity"},  // esbuild
    {489, Op::kFaccessat, "faccessat"},
    {490, Op::kFchmodat, "fchmodat"},             // probe
    {491, Op::kFchownat, "fchownat"},             // probe
    {495, Op::kLinkat, "linkat"},                 // probe
    {496, Op::kMkdirat, "mkdirat"},
    {499, Op::kOpenat, "openat"},                 // esbuild, probe
    {500, Op::kReadlinkat, "readlinkat"},
    {501, Op::kRenameat, "renameat"},             // probe
    {503, Op::kUnlinkat, "unlinkat"},             // probe
    {509, Op::kClosefrom, "closefrom"},           // probe
    {522, Op::kPselect, "pselect"},
    {541, Op::kAccept4, "accept4"},               // esbuild serve
    {542, Op::kPipe2, "pipe2"},                   // esbuild 0.14 serve, probe
    {545, Op::kPpoll, "ppoll"},                   // probe
    {550, Op::kFdatasync, "fdatasync"},           // probe
    {551, Op::kFstat, "fstat"},                   // esbuild, probe
    {552, Op::kFstatat, "fstatat"},               // esbuild, probe
    {554, Op::kGetdirentries, "getdirentries"},   // esbuild, probe
    {560, Op::kKevent, "kevent"},                 // esbuild serve, probe
    {563, Op::kGetrandom, "getrandom"},
};

const NumberRow kNetBsd[] = {
    {1, Op::kExit, "exit"},                       // esbuild, probe
    {2, Op::kFork, "fork"},                       // probe
    {3, Op::kRead, "read"},                       // esbuild, probe
    {4, Op::kWrite, "write"},                     // esbuild, probe
    {5, Op::kOpen, "open"},                       // esbuild, probe
    {6, Op::kClose, "close"},                     // esbuild, probe
    {9, Op::kLink, "link"},                       // probe
    {10, Op::kUnlink, "unlink"},                  // probe
    {12, Op::kChdir, "chdir"},                    // probe
    {13, Op::kFchdir, "fchdir"},                  // probe
    {15, Op::kChmod, "chmod"},                    // probe
    {16, Op::kChown, "chown"},
    {20, Op::kGetpid, "getpid"},                  // esbuild, probe
    {24, Op::kGetuid, "getuid"},
    {25, Op::kGeteuid, "geteuid"},                // probe
    {27, Op::kRecvmsg, "recvmsg"},                // probe
    {28, Op::kSendmsg, "sendmsg"},
    {29, Op::kRecvfrom, "recvfrom"},              // probe
    {30, Op::kAccept, "accept"},
    {31, Op::kGetpeername, "getpeername"},
    {32, Op::kGetsockname, "getsockname"},        // esbuild serve, probe
    {33, Op::kAccess, "access"},                  // zav, probe
    {37, Op::kKill, "kill"},                      // probe
    {39, Op::kGetppid, "getppid"},
    {41, Op::kDup, "dup"},
    {43, Op::kGetegid, "getegid"},
    {47, Op::kGetgid, "getgid"},
    {54, Op::kIoctl, "ioctl"},                    // probe
    {57, Op::kSymlink, "symlink"},                // probe
    {58, Op::kReadlink, "readlink"},              // probe
    {59, Op::kExecve, "execve"},                  // probe
    {60, Op::kUmask, "umask"},                    // probe
    {73, Op::kMunmap, "munmap"},                  // esbuild, probe
    {74, Op::kMprotect, "mprotect"},              // probe
    {75, Op::kMadvise, "madvise"},                // esbuild
    {90, Op::kDup2, "dup2"},                      // probe
    {92, Op::kFcntl, "fcntl"},                    // esbuild, probe
    {95, Op::kFsync, "fsync"},                    // probe
    {98, Op::kConnect, "connect"},
    {104, Op::kBind, "bind"},                     // esbuild serve, probe
    {105, Op::kSetsockopt, "setsockopt"},         // esbuild serve, probe
    {106, Op::kListen, "listen"},                 // esbuild serve
    {118, Op::kGetsockopt, "getsockopt"},         // probe
    {120, Op::kReadv, "readv"},
    {121, Op::kWritev, "writev"},
    {123, Op::kFchown, "fchown"},                 // probe
    {124, Op::kFchmod, "fchmod"},
    {128, Op::kRename, "rename"},                 // probe
    {131, Op::kFlock, "flock"},
    {133, Op::kSendto, "sendto"},                 // probe
    {134, Op::kShutdown, "shutdown"},             // probe
    {135, Op::kSocketpair, "socketpair"},
    {136, Op::kMkdir, "mkdir"},                   // probe
    {137, Op::kRmdir, "rmdir"},                   // probe
    {147, Op::kSetsid, "setsid"},                 // probe
    {173, Op::kPread, "pread"},                   // zav, probe
    {174, Op::kPwrite, "pwrite"},                 // probe
    {194, Op::kGetrlimit, "getrlimit"},           // esbuild
    {195, Op::kSetrlimit, "setrlimit"},
    {197, Op::kMmap, "mmap"},                     // esbuild, probe
    {199, Op::kLseek, "lseek"},                   // probe
    {201, Op::kFtruncate, "ftruncate"},           // probe
    {202, Op::kSysctl, "__sysctl"},               // esbuild, probe
    {209, Op::kPoll, "poll"},                     // probe
    {241, Op::kFdatasync, "fdatasync"},           // probe
    {275, Op::kLchown, "lchown"},                 // probe
    {281, Op::kSigaltstack, "__sigaltstack14"},   // esbuild
    {282, Op::kVfork, "__vfork14"},               // probe
    {293, Op::kSigprocmask, "__sigprocmask14"},   // esbuild, probe
    {294, Op::kSigsuspend, "__sigsuspend14"},      // probe
    {296, Op::kGetcwd, "__getcwd"},
    {305, Op::kIssetugid, "issetugid"},           // esbuild
    {307, Op::kGetcontext, "getcontext"},         // esbuild
    {308, Op::kSetcontext, "setcontext"},         // esbuild, probe
    {309, Op::kLwpCreate, "_lwp_create"},         // esbuild
    {310, Op::kLwpExit, "_lwp_exit"},
    {311, Op::kLwpSelf, "_lwp_self"},             // esbuild
    {316, Op::kLwpGetprivate, "_lwp_getprivate"},
    {317, Op::kLwpSetprivate, "_lwp_setprivate"}, // esbuild
    {318, Op::kLwpKill, "_lwp_kill"},             // esbuild
    {321, Op::kLwpUnpark, "_lwp_unpark"},         // esbuild
    {340, Op::kSigaction, "__sigaction_sigtramp"},// esbuild, probe
    {344, Op::kKqueue, "kqueue"},                 // esbuild serve, probe
    {350, Op::kSchedYield, "sched_yield"},        // esbuild
    {390, Op::kGetdents, "__getdents30"},         // esbuild, probe
    {394, Op::kSocket, "__socket30"},             // esbuild serve, probe
    {417, Op::kSelect, "__select50"},
    {418, Op::kGettimeofday, "__gettimeofday50"},
    {427, Op::kClockGettime, "__clock_gettime50"},// esbuild, probe
    {429, Op::kClockGetres, "__clock_getres50"},
    {430, Op::kNanosleep, "__nanosleep50"},       // esbuild, probe
    {435, Op::kKevent, "__kevent50"},             // esbuild serve, probe
    {436, Op::kPselect, "__pselect50"},
    {437, Op::kPpoll, "__pollts50"},               // probe
    {439, Op::kStat, "__stat50"},                 // esbuild, probe
    {440, Op::kFstat, "__fstat50"},               // esbuild, probe
    {441, Op::kLstat, "__lstat50"},               // esbuild, probe
    {449, Op::kWait4, "__wait450"},               // probe
    {453, Op::kPipe2, "pipe2"},                   // esbuild serve, probe
    {454, Op::kDup3, "dup3"},
    {456, Op::kAccept4, "paccept"},               // esbuild serve
    {457, Op::kLinkat, "linkat"},                 // probe
    {458, Op::kRenameat, "renameat"},             // probe
    {461, Op::kMkdirat, "mkdirat"},
    {462, Op::kFaccessat, "faccessat"},
    {463, Op::kFchmodat, "fchmodat"},             // probe
    {464, Op::kFchownat, "fchownat"},             // probe
    {466, Op::kFstatat, "fstatat"},               // esbuild, probe
    {468, Op::kOpenat, "openat"},                 // esbuild, probe
    {469, Op::kReadlinkat, "readlinkat"},
    {471, Op::kUnlinkat, "unlinkat"},             // probe
    {475, Op::kRecvmmsg, "recvmmsg"},             // probe
    {477, Op::kClockNanosleep, "clock_nanosleep"},  // probe
    {478, Op::kLwpPark, "___lwp_park60"},         // esbuild
};

}  // namespace

const NumberRow *Numbers(Personality p, size_t *n) {
  if (p == Personality::kNetBsd) {
    *n = sizeof kNetBsd / sizeof kNetBsd[0];
    return kNetBsd;
  }
  *n = sizeof kFreeBsd / sizeof kFreeBsd[0];
  return kFreeBsd;
}

const NumberRow *FindNumber(Personality p, long number) {
  size_t n;
  const NumberRow *rows = Numbers(p, &n);
  for (size_t i = 0; i < n; i++)
    if (rows[i].number == number) return &rows[i];
  return nullptr;
}

}  // namespace bsdk
