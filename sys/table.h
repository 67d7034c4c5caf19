// The numbers of one host: its system calls, errno values, signals,
// flags, constants and structure layouts, each against the contract's
// (Linux x86-64 as the system headers give it). One table per host
// (table_linux.cc, table_freebsd.cc, ...), chosen at run time; each row
// carries the name Go's syscall package gives the value, so that
// tests/sys/sys_tables_dump can print every number a table holds for the
// check against a second source.
#ifndef DROPMOAT_SYS_TABLE_H_
#define DROPMOAT_SYS_TABLE_H_

#include "sys/host.h"

// Every system call the layer makes, by the contract's meaning.
enum SysCallId {
  kSysRead, kSysWrite, kSysOpen, kSysOpenat, kSysClose, kSysStat, kSysFstat, kSysFstatat,
  kSysLseek, kSysPread, kSysPwrite, kSysAccess, kSysReadlink, kSysUnlink, kSysUnlinkat,
  kSysRename, kSysRenameat, kSysLinkat, kSysMkdir, kSysChdir, kSysFchdir, kSysFchmodat,
  kSysFchownat, kSysLchown, kSysUmask, kSysFsync, kSysFdatasync, kSysFtruncate, kSysFcntl,
  kSysIoctl, kSysDup2, kSysPipe, kSysPipe2, kSysPoll, kSysPpoll, kSysMmap, kSysMunmap,
  kSysExit, kSysFork, kSysVfork, kSysExecve, kSysWait4, kSysKill, kSysGetpid, kSysGeteuid,
  kSysSetsid, kSysSigaction, kSysSigprocmask, kSysNanosleep, kSysClockGettime,
  kSysClockNanosleep, kSysGettimeofday, kSysSysctl, kSysUname, kSysSocket, kSysBind,
  kSysConnect, kSysGetsockname, kSysGetsockopt, kSysSetsockopt, kSysShutdown, kSysSendto,
  kSysRecvfrom, kSysSendmsg, kSysRecvmsg, kSysRecvmmsg, kSysEpollCreate1, kSysEpollCtl,
  kSysEpollWait, kSysEpollPwait, kSysTimerfdCreate, kSysTimerfdSettime, kSysCloseRange,
  kSysClosefrom, kSysCallCount
};

// One value: the contract's, the host's, and its name in Go's syscall
// package (SYS_READ, EAGAIN, O_CREAT, ...). host -1: the host has none.
struct SysValue {
  long contract;
  long host;
  const char* name;
};

struct SysValues {
  const SysValue* rows;
  int count;
};

struct SysNumber {
  SysCallId id;
  long number;  // the host's, before macOS's class bits
  const char* name;
};

// Byte offsets (and widths where they differ) of struct stat.
struct SysStatLayout {
  int size;
  int dev, dev_width, ino, nlink, nlink_width, mode, mode_width, uid, gid, rdev, rdev_width;
  int atim, mtim, ctim, st_size, blocks, blksize;
};

// Byte offsets of struct flock.
struct SysFlockLayout {
  int size, type, whence, start, len, pid;
};

// struct sigaction as the host's sigaction call takes it.
struct SysSigactionLayout {
  int size, handler, tramp, mask, flags;  // tramp -1: no such field
};

struct SysTable {
  SysHost host;
  const char* name;  // the dump's HOST word: linux, freebsd, ...
  const SysNumber* numbers;
  int number_count;
  SysValues errnos;
  SysValues signals;
  SysValues open_flags;    // bits
  SysValues at_flags;      // bits
  SysValues fcntl_cmds;
  SysValues msg_flags;     // bits
  SysValues sa_flags;      // bits
  SysValues map_flags;     // bits
  SysValues families;
  SysValues sock_flags;    // SOCK_CLOEXEC, SOCK_NONBLOCK: bits of the type
  SysValues socket_options;  // SOL_SOCKET's SO_ names
  SysValues clocks;
  SysValues constants;     // one-off values: AT_FDCWD, SOL_SOCKET, SIOCGIFCONF, SIG_BLOCK, ...
  SysStatLayout stat;
  SysFlockLayout flock;
  SysSigactionLayout sigaction;
  int sigset_bytes;        // the kernel's sigset: Linux 8, FreeBSD/NetBSD 16, OpenBSD/macOS 4
  int sockaddr_un_size;    // Linux 110, the sa_len hosts 106
  int ifconf_size;         // struct ifconf: 16, macOS 12 (packed)
};

const SysTable& TableOf(SysHost host);

// The host's number of a call (macOS's class bits added), or -1.
long HostNumber(const SysTable& t, SysCallId id);

// A value of the contract in the host's terms and back; missing (-1 on
// the host, or not in the table) gives fallback.
long ToHost(const SysValues& v, long contract, long fallback);
long ToContract(const SysValues& v, long host, long fallback);
// Bit sets: each contract bit of a row becomes the host's. Bits no row
// names are reported in *unknown (when given) and dropped.
long BitsToHost(const SysValues& v, long contract, long* unknown);
long BitsToContract(const SysValues& v, long host);

// A named constant of the host (t.constants), or fallback.
long HostConstant(const SysTable& t, const char* name, long fallback);

// errno values (positive) between host and contract. A number the table
// lacks stays as it is below 35 (the 4.4BSD numbers 1 to 34 but 11 are
// Linux's); a host's higher one it lacks becomes EINVAL.
int ErrnoToContract(const SysTable& t, int host_errno);
int ErrnoToHost(const SysTable& t, int contract_errno);

// Signal numbers: 0 when the other side has no such signal.
int SignalToHost(const SysTable& t, int contract_sig);
int SignalToContract(const SysTable& t, int host_sig);

#endif
