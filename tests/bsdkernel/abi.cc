// Where each value comes from: the errno, signal, open, socket, MSG_, AT_,
// clock and wait values of both BSDs were read from bsd-abi.md and from
// FreeBSD's manual pages (errno(2), signal(3), open(2), socket(2),
// recv(2), clock_gettime(2), wait(2)). The esbuild runs check errno,
// open, mmap, signals, clocks, AF_INET and the socket type bits for real
// on both BSDs; the rest (AF_INET6, AF_UNIX, MSG_ flags, wait options,
// most sa_flags) rest on the documents alone.
#include "tests/bsdkernel/abi.h"

#include <cstddef>

namespace bsdk {
namespace {

struct Pair {
  uint64_t bsd;
  uint64_t lx;
};

uint64_t ToLinux(const Pair *table, size_t n, uint64_t bsd) {
  uint64_t out = 0;
  for (size_t i = 0; i < n; i++)
    if (bsd & table[i].bsd) out |= table[i].lx;
  return out;
}

uint64_t ToBsd(const Pair *table, size_t n, uint64_t lx) {
  uint64_t out = 0;
  for (size_t i = 0; i < n; i++)
    if ((lx & table[i].lx) == table[i].lx) out |= table[i].bsd;
  return out;
}

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

// Both BSDs: the 4.4BSD errno table (1..34 equal Linux's but for 11).
struct ErrnoRow {
  int lx, freebsd, netbsd;
};
const ErrnoRow kErrno[] = {
    {11, 35, 35},   // EAGAIN
    {35, 11, 11},   // EDEADLK
    {36, 63, 63},   // ENAMETOOLONG
    {37, 77, 77},   // ENOLCK
    {38, 78, 78},   // ENOSYS
    {39, 66, 66},   // ENOTEMPTY
    {40, 62, 62},   // ELOOP
    {42, 83, 83},   // ENOMSG
    {43, 82, 82},   // EIDRM
    {61, 87, 89},   // ENODATA (FreeBSD: ENOATTR)
    {66, 71, 71},   // EREMOTE
    {71, 92, 96},   // EPROTO
    {74, 89, 88},   // EBADMSG
    {75, 84, 84},   // EOVERFLOW
    {84, 86, 85},   // EILSEQ
    {87, 68, 68},   // EUSERS
    {88, 38, 38},   // ENOTSOCK
    {89, 39, 39},   // EDESTADDRREQ
    {90, 40, 40},   // EMSGSIZE
    {91, 41, 41},   // EPROTOTYPE
    {92, 42, 42},   // ENOPROTOOPT
    {93, 43, 43},   // EPROTONOSUPPORT
    {94, 44, 44},   // ESOCKTNOSUPPORT
    {95, 45, 45},   // EOPNOTSUPP
    {96, 46, 46},   // EPFNOSUPPORT
    {97, 47, 47},   // EAFNOSUPPORT
    {98, 48, 48},   // EADDRINUSE
    {99, 49, 49},   // EADDRNOTAVAIL
    {100, 50, 50},  // ENETDOWN
    {101, 51, 51},  // ENETUNREACH
    {102, 52, 52},  // ENETRESET
    {103, 53, 53},  // ECONNABORTED
    {104, 54, 54},  // ECONNRESET
    {105, 55, 55},  // ENOBUFS
    {106, 56, 56},  // EISCONN
    {107, 57, 57},  // ENOTCONN
    {108, 58, 58},  // ESHUTDOWN
    {109, 59, 59},  // ETOOMANYREFS
    {110, 60, 60},  // ETIMEDOUT
    {111, 61, 61},  // ECONNREFUSED
    {112, 64, 64},  // EHOSTDOWN
    {113, 65, 65},  // EHOSTUNREACH
    {114, 37, 37},  // EALREADY
    {115, 36, 36},  // EINPROGRESS
    {116, 70, 70},  // ESTALE
    {122, 69, 69},  // EDQUOT
    {125, 85, 87},  // ECANCELED
};

// BSD signal n (1..31) and the Linux signal of the same meaning; 0 when
// Linux has none (SIGEMT 7, SIGINFO 29).
const int kBsdToLinuxSignal[32] = {
    0,  1,  2,  3,  4,  5,  6,  0,  8,  9,  7,  11, 31, 13, 14, 15,
    23, 19, 20, 18, 17, 21, 22, 29, 24, 25, 26, 27, 28, 0,  10, 12,
};

const Pair kFreeBsdOpen[] = {
    {0x1, 0x1},            {0x2, 0x2},           {0x4, 0x800},      // O_WRONLY O_RDWR O_NONBLOCK
    {0x8, 0x400},          {0x40, 0x2000},       {0x80, 0x101000},  // O_APPEND O_ASYNC O_FSYNC
    {0x100, 0x20000},      {0x200, 0x40},        {0x400, 0x200},    // O_NOFOLLOW O_CREAT O_TRUNC
    {0x800, 0x80},         {0x8000, 0x100},      {0x10000, 0x4000}, // O_EXCL O_NOCTTY O_DIRECT
    {0x20000, 0x10000},    {0x100000, 0x80000},  {0x400000, 0x200000},  // O_DIRECTORY O_CLOEXEC O_PATH
    {0x1000000, 0x1000},                                             // O_DSYNC
};
const Pair kNetBsdOpen[] = {
    {0x1, 0x1},          {0x2, 0x2},          {0x4, 0x800},       // O_WRONLY O_RDWR O_NONBLOCK
    {0x8, 0x400},        {0x40, 0x2000},      {0x80, 0x101000},   // O_APPEND O_ASYNC O_SYNC
    {0x100, 0x20000},    {0x200, 0x40},       {0x400, 0x200},     // O_NOFOLLOW O_CREAT O_TRUNC
    {0x800, 0x80},       {0x8000, 0x100},     {0x10000, 0x1000},  // O_EXCL O_NOCTTY O_DSYNC
    {0x80000, 0x4000},   {0x200000, 0x10000}, {0x400000, 0x80000},  // O_DIRECT O_DIRECTORY O_CLOEXEC
};

const Pair kFreeBsdMmap[] = {
    {0x1, 0x1}, {0x2, 0x2}, {0x10, 0x10},  // MAP_SHARED MAP_PRIVATE MAP_FIXED
    {0x400, 0x20000},                      // MAP_STACK
    {0x1000, 0x20},                        // MAP_ANON
    {0x2000, 0x20 | 0x4000},               // MAP_GUARD: an anonymous reservation
    {0x80000, 0x40},                       // MAP_32BIT
};
const Pair kNetBsdMmap[] = {
    {0x1, 0x1}, {0x2, 0x2}, {0x10, 0x10},  // MAP_SHARED MAP_PRIVATE MAP_FIXED
    {0x40, 0x4000},                        // MAP_NORESERVE
    {0x1000, 0x20},                        // MAP_ANON
    {0x2000, 0x20000},                     // MAP_STACK
};

const Pair kSaFlags[] = {
    {0x1, 0x08000000},   // SA_ONSTACK
    {0x2, 0x10000000},   // SA_RESTART
    {0x4, 0x80000000},   // SA_RESETHAND
    {0x8, 0x1},          // SA_NOCLDSTOP
    {0x10, 0x40000000},  // SA_NODEFER
    {0x20, 0x2},         // SA_NOCLDWAIT
    {0x40, 0x4},         // SA_SIGINFO
};

const Pair kFreeBsdMsg[] = {
    {0x1, 0x1},   {0x2, 0x2},     {0x4, 0x4},        {0x8, 0x80},   // OOB PEEK DONTROUTE EOR
    {0x10, 0x20}, {0x20, 0x8},    {0x40, 0x100},     {0x80, 0x40},  // TRUNC CTRUNC WAITALL DONTWAIT
    {0x20000, 0x4000}, {0x40000, 0x40000000},                       // NOSIGNAL CMSG_CLOEXEC
};
const Pair kNetBsdMsg[] = {
    {0x1, 0x1},   {0x2, 0x2},   {0x4, 0x4},       {0x8, 0x80},   // OOB PEEK DONTROUTE EOR
    {0x10, 0x20}, {0x20, 0x8},  {0x40, 0x100},    {0x80, 0x40},  // TRUNC CTRUNC WAITALL DONTWAIT
    {0x400, 0x4000}, {0x800, 0x40000000},                        // NOSIGNAL CMSG_CLOEXEC
    {0x2000, 0x10000},                                           // WAITFORONE (recvmmsg)
};

const Pair kAtFlags[] = {
    {0x200, 0x100},    // AT_SYMLINK_NOFOLLOW
    {0x400, 0x400},    // AT_SYMLINK_FOLLOW
    {0x800, 0x200},    // AT_REMOVEDIR
    {0x4000, 0x1000},  // AT_EMPTY_PATH (FreeBSD)
};

}  // namespace

const char *PersonalityName(Personality p) {
  switch (p) {
    case Personality::kFreeBsd: return "freebsd";
    case Personality::kNetBsd: return "netbsd";
    case Personality::kLinux: break;
  }
  return "linux";
}

int BsdErrno(Personality p, int linux_errno) {
  for (const ErrnoRow &row : kErrno)
    if (row.lx == linux_errno) return p == Personality::kNetBsd ? row.netbsd : row.freebsd;
  if (linux_errno >= 1 && linux_errno <= 34) return linux_errno;
  return 22;  // EINVAL for what the BSDs cannot name
}

int LinuxSignal(Personality p, int bsd_sig) {
  if (bsd_sig >= 1 && bsd_sig <= 31) return kBsdToLinuxSignal[bsd_sig];
  if (p == Personality::kNetBsd) {
    if (bsd_sig == 32) return 30;  // SIGPWR
    if (bsd_sig >= 33 && bsd_sig <= 63) return bsd_sig + 1;  // real-time, from SIGRTMIN
    return 0;
  }
  // FreeBSD: 32 SIGTHR and 33 SIGLIBRT have no Linux meaning; real time
  // starts at 65.
  if (bsd_sig >= 65 && bsd_sig <= 95) return bsd_sig - 31;
  return 0;
}

int BsdSignal(Personality p, int linux_sig) {
  if (linux_sig <= 0) return 0;
  for (int s = 1; s < 32; s++)
    if (kBsdToLinuxSignal[s] == linux_sig) return s;
  if (p == Personality::kNetBsd) {
    if (linux_sig == 30) return 32;
    if (linux_sig >= 34 && linux_sig <= 64) return linux_sig - 1;
    return 0;
  }
  if (linux_sig >= 34 && linux_sig <= 64) return linux_sig + 31;
  return 0;
}

uint64_t LinuxOpenFlags(Personality p, uint64_t bsd_flags) {
  if (p == Personality::kNetBsd) return ToLinux(kNetBsdOpen, COUNT(kNetBsdOpen), bsd_flags);
  return ToLinux(kFreeBsdOpen, COUNT(kFreeBsdOpen), bsd_flags);
}

uint64_t BsdOpenFlags(Personality p, uint64_t linux_flags) {
  if (p == Personality::kNetBsd) return ToBsd(kNetBsdOpen, COUNT(kNetBsdOpen), linux_flags);
  return ToBsd(kFreeBsdOpen, COUNT(kFreeBsdOpen), linux_flags);
}

uint64_t LinuxMmapFlags(Personality p, uint64_t bsd_flags) {
  if (p == Personality::kNetBsd) return ToLinux(kNetBsdMmap, COUNT(kNetBsdMmap), bsd_flags);
  uint64_t out = ToLinux(kFreeBsdMmap, COUNT(kFreeBsdMmap), bsd_flags);
  // MAP_EXCL only means something with MAP_FIXED: do not replace.
  if ((bsd_flags & 0x4000) && (bsd_flags & 0x10)) out = (out & ~uint64_t{0x10}) | 0x100000;
  return out;
}

uint64_t LinuxSaFlags(uint64_t bsd_flags) { return ToLinux(kSaFlags, COUNT(kSaFlags), bsd_flags); }
uint64_t BsdSaFlags(uint64_t linux_flags) { return ToBsd(kSaFlags, COUNT(kSaFlags), linux_flags); }

int LinuxSocketDomain(Personality p, int bsd_domain) {
  bool nbsd = p == Personality::kNetBsd;
  switch (bsd_domain) {
    case 1: return 1;   // AF_UNIX
    case 2: return 2;   // AF_INET
  }
  if (bsd_domain == (nbsd ? 24 : 28)) return 10;  // AF_INET6
  // AF_ROUTE (FreeBSD 17, NetBSD 34): netlink stands in, see
  // calls_socket.cc.
  if (bsd_domain == (nbsd ? 34 : 17)) return 16;
  return -1;
}

int BsdSocketDomain(Personality p, int linux_domain) {
  switch (linux_domain) {
    case 1: return 1;
    case 2: return 2;
    case 10: return p == Personality::kNetBsd ? 24 : 28;
    case 16: return p == Personality::kNetBsd ? 34 : 17;
  }
  return 0;
}

int LinuxSocketType(int bsd_type) {
  int out = bsd_type & 0xffff;
  if (bsd_type & 0x10000000) out |= 0x80000;  // SOCK_CLOEXEC
  if (bsd_type & 0x20000000) out |= 0x800;    // SOCK_NONBLOCK
  return out;
}

int LinuxMsgFlags(Personality p, int bsd_flags) {
  if (p == Personality::kNetBsd) return static_cast<int>(ToLinux(kNetBsdMsg, COUNT(kNetBsdMsg), static_cast<uint32_t>(bsd_flags)));
  return static_cast<int>(ToLinux(kFreeBsdMsg, COUNT(kFreeBsdMsg), static_cast<uint32_t>(bsd_flags)));
}

int BsdMsgFlags(Personality p, int linux_flags) {
  if (p == Personality::kNetBsd) return static_cast<int>(ToBsd(kNetBsdMsg, COUNT(kNetBsdMsg), static_cast<uint32_t>(linux_flags)));
  return static_cast<int>(ToBsd(kFreeBsdMsg, COUNT(kFreeBsdMsg), static_cast<uint32_t>(linux_flags)));
}

int LinuxAtFlags(int bsd_flags) {
  return static_cast<int>(ToLinux(kAtFlags, COUNT(kAtFlags), static_cast<uint32_t>(bsd_flags)));
}

int LinuxClock(Personality p, int bsd_clock) {
  if (p == Personality::kNetBsd) {
    switch (bsd_clock) {
      case 0: return 0;            // CLOCK_REALTIME
      case 3: return 1;            // CLOCK_MONOTONIC
      case 0x20000000: return 3;   // CLOCK_THREAD_CPUTIME_ID
      case 0x40000000: return 2;   // CLOCK_PROCESS_CPUTIME_ID
    }
    return -1;
  }
  switch (bsd_clock) {
    case 0: case 9: return 0;      // REALTIME, REALTIME_PRECISE
    case 10: case 13: return 5;    // REALTIME_FAST, SECOND
    case 4: case 11: return 1;     // MONOTONIC, MONOTONIC_PRECISE
    case 12: return 6;             // MONOTONIC_FAST
    case 5: case 7: return 7;      // UPTIME, UPTIME_PRECISE
    case 8: return 7;              // UPTIME_FAST
    case 14: return 3;             // THREAD_CPUTIME_ID
    case 15: return 2;             // PROCESS_CPUTIME_ID
  }
  return -1;
}

int LinuxWaitOptions(int bsd_options) {
  int out = bsd_options & 0x3;     // WNOHANG WUNTRACED
  if (bsd_options & 0x4) out |= 8; // WCONTINUED
  return out;
}

int BsdWaitStatus(Personality p, int status) {
  int low = status & 0x7f;
  if (low == 0) return status;                 // exited
  if (low == 0x7f) {                           // stopped
    int sig = BsdSignal(p, (status >> 8) & 0xff);
    return (status & ~0xff00) | (sig << 8);
  }
  return (status & ~0x7f) | BsdSignal(p, low); // killed, maybe with core
}

uint64_t LinuxSigset(Personality p, const uint32_t bsd[4]) {
  uint64_t out = 0;
  for (int s = 1; s <= 128; s++) {
    if (!(bsd[(s - 1) / 32] & (1u << ((s - 1) % 32)))) continue;
    int l = LinuxSignal(p, s);
    if (l > 0) out |= uint64_t{1} << (l - 1);
  }
  return out;
}

void BsdSigset(Personality p, uint64_t linux_set, uint32_t bsd[4]) {
  bsd[0] = bsd[1] = bsd[2] = bsd[3] = 0;
  for (int l = 1; l <= 64; l++) {
    if (!(linux_set & (uint64_t{1} << (l - 1)))) continue;
    int s = BsdSignal(p, l);
    if (s > 0) bsd[(s - 1) / 32] |= 1u << ((s - 1) % 32);
  }
}

}  // namespace bsdk
