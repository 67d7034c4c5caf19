// System-call numbers of the two BSDs, each mapped to the one operation
// the translator implements for it. One table per kernel, so that the unit
// test can hold every row against the documents.
#pragma once

#include <cstddef>

#include "tests/bsdkernel/abi.h"

namespace bsdk {

enum class Op {
  kNone,
  // Files.
  kRead, kWrite, kOpen, kOpenat, kClose, kUnlink, kUnlinkat, kChmod, kFchmod, kFchmodat, kChown, kFchown,
  kFchownat, kAccess, kFaccessat, kFstat, kFstatat, kStat, kLstat, kGetdirentries, kGetdents, kReadlink,
  kReadlinkat, kLseek, kPread, kPwrite, kReadv, kWritev, kDup, kDup2, kDup3, kClosefrom, kFcntl, kIoctl, kPipe2,
  kGetcwd, kChdir, kFchdir, kMkdir, kMkdirat, kRmdir, kRename, kRenameat, kLink, kLinkat, kSymlink, kLchown, kFsync,
  kFdatasync, kFtruncate, kUmask,
  kFlock, kPoll, kPpoll, kSelect, kPselect, kKqueue, kKevent, kKeventOld,
  // Memory.
  kMmap, kMunmap, kMprotect, kMadvise,
  // Processes, threads and time.
  kExit, kFork, kVfork, kExecve, kWait4, kKill, kGetpid, kGetppid, kGetuid, kGeteuid, kGetgid, kGetegid,
  kIssetugid, kSetsid, kGetrlimit, kSetrlimit, kSysctl, kSysarch, kSchedYield, kCpusetGetaffinity,
  kClockGettime, kClockGetres, kGettimeofday, kNanosleep, kClockNanosleep, kGetrandom,
  kThrNew, kThrSelf, kThrExit, kThrKill, kThrKill2, kUmtxOp,
  kLwpCreate, kLwpSelf, kLwpExit, kLwpKill, kLwpSetprivate, kLwpGetprivate, kLwpUnpark, kLwpPark,
  kGetcontext, kSetcontext,
  // Signals.
  kSigaction, kSigprocmask, kSigaltstack, kSigreturn, kSigsuspend,
  // Sockets.
  kSocket, kBind, kConnect, kListen, kAccept, kAccept4, kSendto, kRecvfrom, kSendmsg, kRecvmsg,
  kRecvmmsg, kGetsockopt, kSetsockopt, kGetsockname, kGetpeername, kShutdown, kSocketpair,
};

struct NumberRow {
  int number;
  Op op;
  const char *name;
};

// The table of a personality and its length.
const NumberRow *Numbers(Personality p, size_t *n);
// The row for a number, or nullptr.
const NumberRow *FindNumber(Personality p, long number);

}  // namespace bsdk
