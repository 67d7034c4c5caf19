// The translation tables and structure conversions, each value held
// against the documents it was taken from (bsd-abi.md by section, and
// FreeBSD's manual pages where they say more).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/bsdkernel/abi.h"
#include "tests/bsdkernel/elfid.h"
#include "tests/bsdkernel/frames.h"
#include "tests/bsdkernel/numbers.h"
#include "tests/bsdkernel/route_socket.h"
#include "tests/bsdkernel/startup.h"
#include "tests/bsdkernel/structs.h"

namespace bsdk {
namespace {

// Checks the pure data side of the translator: number tables, constant mappings and struct
// converters, with no process started or traced. Most struct tests build a raw byte buffer with
// Put or a small builder, pass it to a converter, then read fixed offsets of the result with Get,
// so a layout mistake shows up as a wrong value at a known place. Mappings that work in both
// directions are mostly checked both ways. Tests share no mutable state, just the two personality
// constants, the number list and the builders, so they can run in whatever order.
constexpr Personality F = Personality::kFreeBsd;
constexpr Personality N = Personality::kNetBsd;

// Copies n bytes into the low end of a zeroed 64-bit value, so on a little-endian machine narrow
// fields come back zero-extended: bytes 18 00 with n = 2 give 24. There is no bounds check. at + n
// must lie inside b and n must not exceed 8, which is why several tests assert the size before
// reading fields.
uint64_t Get(const std::vector<uint8_t> &b, size_t at, int n) {
  uint64_t v = 0;
  memcpy(&v, b.data() + at, static_cast<size_t>(n));
  return v;
}
// Stores the low n bytes of v and drops the rest, relying on little-endian order like Get. The
// buffer must already be large enough, because nothing here grows it.
void Put(std::vector<uint8_t> &b, size_t at, uint64_t v, int n) { memcpy(b.data() + at, &v, static_cast<size_t>(n)); }

// bsd-abi.md section 2, and the calls Go's runtime makes (bsd-test-kernel.md).
struct NumberCase {
  Personality p;
  int number;
  // The operation is common to both kernels while the number is not: 499 on FreeBSD and 468 on
  // NetBSD both mean kOpenat.
  Op op;
};
// A number has no meaning without its personality: 340 is kSigprocmask on FreeBSD but kSigaction
// on NetBSD, and 454 is kUmtxOp on one and kDup3 on the other. Some operations are listed for one
// kernel alone. The check runs from this list to the table, so a table row that is absent here
// goes unnoticed by it.
const NumberCase kNumbers[] = {
    {F, 1, Op::kExit},       {N, 1, Op::kExit},        {F, 3, Op::kRead},         {N, 3, Op::kRead},
    {F, 4, Op::kWrite},      {N, 4, Op::kWrite},       {F, 5, Op::kOpen},         {N, 5, Op::kOpen},
    {F, 499, Op::kOpenat},   {N, 468, Op::kOpenat},    {F, 6, Op::kClose},        {N, 6, Op::kClose},
    {F, 10, Op::kUnlink},    {N, 10, Op::kUnlink},     {F, 503, Op::kUnlinkat},   {N, 471, Op::kUnlinkat},
    {F, 33, Op::kAccess},    {N, 33, Op::kAccess},     {F, 489, Op::kFaccessat},  {N, 462, Op::kFaccessat},
    {F, 20, Op::kGetpid},    {N, 20, Op::kGetpid},     {F, 24, Op::kGetuid},      {F, 25, Op::kGeteuid},
    {N, 25, Op::kGeteuid},   {F, 37, Op::kKill},       {N, 37, Op::kKill},        {F, 416, Op::kSigaction},
    {N, 340, Op::kSigaction}, {F, 340, Op::kSigprocmask}, {N, 293, Op::kSigprocmask}, {F, 417, Op::kSigreturn},
    {N, 308, Op::kSetcontext}, {F, 2, Op::kFork},      {N, 2, Op::kFork},         {F, 66, Op::kVfork},
    {N, 282, Op::kVfork},    {F, 59, Op::kExecve},     {N, 59, Op::kExecve},      {F, 147, Op::kSetsid},
    {F, 90, Op::kDup2},      {N, 90, Op::kDup2},       {N, 454, Op::kDup3},       {F, 92, Op::kFcntl},
    {N, 92, Op::kFcntl},     {F, 551, Op::kFstat},     {N, 440, Op::kFstat},      {F, 552, Op::kFstatat},
    {N, 466, Op::kFstatat},  {F, 97, Op::kSocket},     {N, 394, Op::kSocket},     {F, 98, Op::kConnect},
    {N, 98, Op::kConnect},   {F, 104, Op::kBind},      {N, 104, Op::kBind},       {F, 133, Op::kSendto},
    {N, 133, Op::kSendto},   {F, 29, Op::kRecvfrom},   {N, 29, Op::kRecvfrom},    {F, 54, Op::kIoctl},
    {N, 54, Op::kIoctl},     {F, 209, Op::kPoll},      {N, 209, Op::kPoll},       {F, 545, Op::kPpoll},
    {N, 437, Op::kPpoll},    {F, 93, Op::kSelect},     {N, 417, Op::kSelect},     {F, 240, Op::kNanosleep},
    {N, 430, Op::kNanosleep}, {F, 232, Op::kClockGettime}, {N, 427, Op::kClockGettime}, {F, 15, Op::kChmod},
    {N, 15, Op::kChmod},     {F, 490, Op::kFchmodat},  {N, 463, Op::kFchmodat},   {F, 16, Op::kChown},
    {F, 491, Op::kFchownat}, {N, 464, Op::kFchownat},  {F, 131, Op::kFlock},      {N, 131, Op::kFlock},
    {F, 7, Op::kWait4},      {N, 449, Op::kWait4},     {F, 477, Op::kMmap},       {N, 197, Op::kMmap},
    {F, 73, Op::kMunmap},    {N, 73, Op::kMunmap},     {F, 74, Op::kMprotect},    {N, 74, Op::kMprotect},
    {F, 58, Op::kReadlink},  {F, 500, Op::kReadlinkat}, {N, 469, Op::kReadlinkat}, {F, 554, Op::kGetdirentries},
    {N, 390, Op::kGetdents}, {F, 542, Op::kPipe2},     {N, 453, Op::kPipe2},      {F, 123, Op::kFchown},
    {N, 123, Op::kFchown},
    // NetBSD's syscalls.master and Go's tables: the padded pread, pwrite,
    // lseek and ftruncate, which NetBSD kept (OpenBSD moved them,
    // bsd-abi.md section 2).
    {F, 475, Op::kPread},    {F, 476, Op::kPwrite},    {N, 173, Op::kPread},      {N, 174, Op::kPwrite},
    {F, 478, Op::kLseek},    {N, 199, Op::kLseek},     {F, 480, Op::kFtruncate},  {N, 201, Op::kFtruncate},
    // bsd-test-kernel.md: the calls of Go's runtime.
    {F, 53, Op::kSigaltstack}, {F, 165, Op::kSysarch}, {F, 194, Op::kGetrlimit}, {F, 202, Op::kSysctl},
    {F, 253, Op::kIssetugid}, {F, 331, Op::kSchedYield}, {F, 432, Op::kThrSelf}, {F, 454, Op::kUmtxOp},
    {F, 455, Op::kThrNew},   {F, 487, Op::kCpusetGetaffinity}, {N, 281, Op::kSigaltstack}, {N, 305, Op::kIssetugid},
    {N, 307, Op::kGetcontext}, {N, 309, Op::kLwpCreate}, {N, 311, Op::kLwpSelf}, {N, 317, Op::kLwpSetprivate},
    {N, 321, Op::kLwpUnpark}, {N, 350, Op::kSchedYield}, {N, 478, Op::kLwpPark},
    // The daemon's calls beyond those: Go's zsysnum_*_amd64.go, and
    // syscalls.master alone for FreeBSD's fdatasync and both
    // clock_nanosleep calls (newer than Go's tables).
    {F, 9, Op::kLink},       {N, 9, Op::kLink},        {F, 57, Op::kSymlink},     {N, 57, Op::kSymlink},
           {F, 495, Op::kLinkat},     {N, 457, Op::kLinkat},
    {F, 501, Op::kRenameat}, {N, 458, Op::kRenameat},  {F, 254, Op::kLchown},     {N, 275, Op::kLchown},
    {F, 550, Op::kFdatasync}, {N, 241, Op::kFdatasync}, {F, 95, Op::kFsync},      {N, 95, Op::kFsync},
    {F, 509, Op::kClosefrom}, {F, 244, Op::kClockNanosleep}, {N, 477, Op::kClockNanosleep}, {N, 475, Op::kRecvmmsg},
    {F, 128, Op::kRename},   {N, 128, Op::kRename},    {F, 136, Op::kMkdir},      {N, 136, Op::kMkdir},
    {F, 12, Op::kChdir},     {N, 12, Op::kChdir},      {F, 13, Op::kFchdir},      {N, 13, Op::kFchdir},
    {F, 60, Op::kUmask},     {N, 60, Op::kUmask},      {F, 32, Op::kGetsockname}, {N, 32, Op::kGetsockname},
    {F, 105, Op::kSetsockopt}, {N, 105, Op::kSetsockopt}, {F, 118, Op::kGetsockopt}, {N, 118, Op::kGetsockopt},
    {F, 27, Op::kRecvmsg},   {N, 27, Op::kRecvmsg},    {F, 134, Op::kShutdown},   {N, 134, Op::kShutdown},
    {N, 147, Op::kSetsid},   {N, 439, Op::kStat},      {N, 441, Op::kLstat},      {N, 58, Op::kReadlink},
};

TEST(Numbers, EachCallHasTheDocumentsNumber) {
  for (const NumberCase &c : kNumbers) {
    // Names the row in a failure message, since every row fails on the same source line.
    SCOPED_TRACE(std::string(PersonalityName(c.p)) + " " + std::to_string(c.number));
    const NumberRow *row = FindNumber(c.p, c.number);
    // Must be an ASSERT because the next line dereferences row. The first missing number therefore
    // ends the test and later rows are not tried.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->op, c.op) << row->name;
  }
}

TEST(Numbers, NoNumberOrOperationTwice) {
  for (Personality p : {F, N}) {
    // Uninitialised until Numbers fills it in with the row count. Both sets below are created
    // afresh for each personality, since the two kernels may share a number.
    size_t n;
    const NumberRow *rows = Numbers(p, &n);
    std::set<int> numbers;
    std::set<Op> ops;
    for (size_t i = 0; i < n; i++) {
      SCOPED_TRACE(rows[i].name);
      // insert() reports false in second when the value was already present, so a duplicate fails
      // here. The trace gives the name of the later of the two rows.
      EXPECT_TRUE(numbers.insert(rows[i].number).second);
      EXPECT_TRUE(ops.insert(rows[i].op).second);
    }
  }
}

TEST(Numbers, TheOldStatAndCompatCallsAreNotTaken) {
  // bsd-abi.md section 2: FreeBSD 189 is freebsd11_fstat, NetBSD 232/240
  // the compat_50 clock calls with a 32-bit time_t.
  EXPECT_EQ(FindNumber(F, 189), nullptr);
  // FreeBSD does use 232 and 240, for clock_gettime and nanosleep, so these two lines would also
  // catch a lookup that ignored the personality.
  EXPECT_EQ(FindNumber(N, 232), nullptr);
  EXPECT_EQ(FindNumber(N, 240), nullptr);
}

// bsd-abi.md section 3.
TEST(Errno, LinuxToBsd) {
  // Pairs on which both BSDs agree, Linux number first. Many small numbers are equal, but EAGAIN
  // goes from 11 to 35 and ENOSYS from 38 to 78, so passing numbers through unchanged would fail.
  struct { int lx, bsd; } rows[] = {
      {1, 1},   {2, 2},   {4, 4},   {11, 35}, {13, 13}, {17, 17}, {20, 20}, {21, 21}, {22, 22}, {28, 28},
      {32, 32}, {36, 63}, {40, 62}, {8, 8},   {111, 61}, {98, 48}, {88, 38}, {90, 40}, {9, 9},  {10, 10},
      {3, 3},   {38, 78}, {39, 66}, {110, 60}, {104, 54},
  };
  for (auto r : rows) {
    SCOPED_TRACE(r.lx);
    EXPECT_EQ(BsdErrno(F, r.lx), r.bsd);
    EXPECT_EQ(BsdErrno(N, r.lx), r.bsd);
  }
  // Where the two differ (FreeBSD's and NetBSD's errno.h).
  EXPECT_EQ(BsdErrno(F, 71), 92);  // EPROTO
  // The same Linux error has two BSD values here, so BsdErrno cannot do with one table for both
  // kernels.
  EXPECT_EQ(BsdErrno(N, 71), 96);
  EXPECT_EQ(BsdErrno(F, 125), 85);  // ECANCELED
  EXPECT_EQ(BsdErrno(N, 125), 87);
}

// bsd-abi.md section 4 and signal(3).
TEST(Signals, BothWays) {
  // Four of these pairs form a cycle: 17 becomes 19, 19 becomes 18, 18 becomes 20 and 20 becomes
  // 17. A translation must therefore map the original number once. Applying replacements one after
  // another would turn SIGSTOP into some other signal.
  struct { int bsd, lx; } rows[] = {
      {1, 1},   {2, 2},   {9, 9},   {13, 13}, {14, 14}, {15, 15}, {20, 17}, {30, 10}, {31, 12},
      {16, 23}, {23, 29}, {10, 7},  {12, 31}, {17, 19}, {18, 20}, {19, 18}, {11, 11},
  };
  for (auto r : rows) {
    SCOPED_TRACE(r.bsd);
    // Each pair is checked in both directions, so a row can be added here just when the mapping is
    // one-to-one on both kernels.
    for (Personality p : {F, N}) {
      EXPECT_EQ(LinuxSignal(p, r.bsd), r.lx);
      EXPECT_EQ(BsdSignal(p, r.lx), r.bsd);
    }
  }
  // 0 means that Linux has no such signal. Passing 7 through would turn SIGEMT into Linux's
  // SIGBUS.
  EXPECT_EQ(LinuxSignal(F, 7), 0);   // SIGEMT
  EXPECT_EQ(LinuxSignal(F, 29), 0);  // SIGINFO
  // The first real-time signals meet at 34, which is where glibc's SIGRTMIN starts, although the
  // BSD numbers are 65 and 33.
  EXPECT_EQ(LinuxSignal(F, 65), 34); // FreeBSD's SIGRTMIN
  EXPECT_EQ(LinuxSignal(N, 33), 34); // NetBSD's SIGRTMIN
}

TEST(Signals, SigsetBitsAreSignalMinusOne) {
  // A BSD set is four 32-bit words, 128 signals, against the single 64-bit word of Linux. Signal s
  // sits at bit s - 1, so BSD signals 20 and 30 are bits 19 and 29 here and become bits 16 and 9
  // as Linux signals 17 and 10.
  uint32_t set[4] = {};
  set[0] = (1u << (20 - 1)) | (1u << (30 - 1));  // SIGCHLD, SIGUSR1
  uint64_t lx = LinuxSigset(F, set);
  EXPECT_EQ(lx, (uint64_t{1} << (17 - 1)) | (uint64_t{1} << (10 - 1)));
  // Left uninitialised on purpose of the check below: BsdSigset has to write all four words,
  // including the three that hold no signal, or back[1] to back[3] would hold leftover stack
  // contents.
  uint32_t back[4];
  BsdSigset(F, lx, back);
  EXPECT_EQ(back[0], set[0]);
  EXPECT_EQ(back[1] | back[2] | back[3], 0u);
}

// bsd-abi.md section 4, sa_flags.
TEST(Signals, SaFlags) {
  // The same bit means different things on the two sides: 0x2 is SA_RESTART on the BSDs and
  // SA_NOCLDWAIT on Linux. The 64-bit unsigned fields keep 0x80000000 from being sign-extended
  // when it is compared.
  struct { uint64_t bsd, lx; } rows[] = {
      {0x2, 0x10000000}, {0x20, 0x2}, {0x40, 0x4}, {0x1, 0x08000000}, {0x10, 0x40000000}, {0x4, 0x80000000},
  };
  for (auto r : rows) {
    EXPECT_EQ(LinuxSaFlags(r.bsd), r.lx);
    EXPECT_EQ(BsdSaFlags(r.lx), r.bsd);
  }
}

// bsd-abi.md section 5.
TEST(OpenFlags, Documented) {
  // Source and target bits overlap. BSD 0x800 is O_EXCL, while Linux 0x800 is O_NONBLOCK, the
  // result of BSD 0x4. Each output bit has to be derived from the untouched input word, not from
  // one that is being rewritten.
  struct { uint64_t bsd, lx; } both[] = {
      {0x4, 0x800}, {0x8, 0x400}, {0x200, 0x40}, {0x400, 0x200}, {0x800, 0x80}, {0x100, 0x20000}, {0x2, 0x2},
  };
  for (auto r : both) {
    SCOPED_TRACE(r.bsd);
    EXPECT_EQ(LinuxOpenFlags(F, r.bsd), r.lx);
    EXPECT_EQ(LinuxOpenFlags(N, r.bsd), r.lx);
  }
  // These two flags have different bits on the two BSDs, which is why LinuxOpenFlags needs the
  // personality. FreeBSD's O_DIRECTORY, 0x20000, would be O_NOFOLLOW if it reached Linux
  // unchanged.
  EXPECT_EQ(LinuxOpenFlags(F, 0x100000), 0x80000u);  // O_CLOEXEC
  EXPECT_EQ(LinuxOpenFlags(N, 0x400000), 0x80000u);
  EXPECT_EQ(LinuxOpenFlags(F, 0x20000), 0x10000u);   // O_DIRECTORY
  EXPECT_EQ(LinuxOpenFlags(N, 0x200000), 0x10000u);
  // F_GETFL: Linux's O_LARGEFILE (0x8000) is not BSD's O_NOCTTY.
  EXPECT_EQ(BsdOpenFlags(F, 0x8000 | 0x800 | 2), 0x4u | 2);
}

TEST(MmapFlags, AnonAndExcl) {
  // MAP_ANON moves from 0x1000 to 0x20, while MAP_PRIVATE, 0x2, is the same bit on both sides.
  EXPECT_EQ(LinuxMmapFlags(F, 0x1000 | 0x2), 0x20u | 0x2);
  EXPECT_EQ(LinuxMmapFlags(N, 0x1000 | 0x2), 0x20u | 0x2);
  // The pair 0x10 and 0x4000 collapses into Linux's MAP_FIXED_NOREPLACE, 0x100000. The expected
  // value has no plain MAP_FIXED bit, as that flag on its own would let Linux replace an existing
  // mapping instead of failing.
  EXPECT_EQ(LinuxMmapFlags(F, 0x10 | 0x4000 | 0x1000 | 2), 0x100000u | 0x20 | 2);  // MAP_FIXED|MAP_EXCL
}

// bsd-abi.md section 6.
TEST(Sockets, Constants) {
  EXPECT_EQ(LinuxSocketDomain(F, 1), 1);
  EXPECT_EQ(LinuxSocketDomain(F, 28), 10);
  EXPECT_EQ(LinuxSocketDomain(N, 24), 10);
  // -1 is the answer for a family the personality does not have. 28 is FreeBSD's AF_INET6, so
  // accepting it for NetBSD would mix up the two tables.
  EXPECT_EQ(LinuxSocketDomain(N, 28), -1);
  EXPECT_EQ(BsdSocketDomain(F, 10), 28);
  EXPECT_EQ(BsdSocketDomain(N, 10), 24);
  // AF_ROUTE: FreeBSD 17, NetBSD 34 (Go's zerrors_*_amd64.go and
  // x/net/route's zsys_netbsd.go).
  EXPECT_EQ(LinuxSocketDomain(F, 17), 16);
  EXPECT_EQ(LinuxSocketDomain(N, 34), 16);
  // FreeBSD's AF_ROUTE number must be refused for NetBSD, whose own is 34.
  EXPECT_EQ(LinuxSocketDomain(N, 17), -1);
  EXPECT_EQ(BsdSocketDomain(F, 16), 17);
  EXPECT_EQ(BsdSocketDomain(N, 16), 34);
  // The type in the low bits stays as it is and just the flag bits above it move. No personality
  // is passed, so one mapping serves both kernels.
  EXPECT_EQ(LinuxSocketType(2 | 0x10000000), 2 | 0x80000);       // SOCK_DGRAM|SOCK_CLOEXEC
  EXPECT_EQ(LinuxSocketType(1 | 0x20000000), 1 | 0x800);         // SOCK_STREAM|SOCK_NONBLOCK
  EXPECT_EQ(LinuxMsgFlags(F, 0x80), 0x40);                       // MSG_DONTWAIT
  EXPECT_EQ(LinuxMsgFlags(F, 0x20000), 0x4000);                  // MSG_NOSIGNAL
  // NetBSD's MSG_NOSIGNAL is another bit than FreeBSD's 0x20000 above, yet both have to give
  // Linux's 0x4000.
  EXPECT_EQ(LinuxMsgFlags(N, 0x400), 0x4000);
  EXPECT_EQ(LinuxMsgFlags(N, 0x2000), 0x10000);                  // MSG_WAITFORONE, recvmmsg's
  // The opposite direction, for flags that come back from a receive: Linux 0x20 becomes BSD 0x10.
  EXPECT_EQ(BsdMsgFlags(F, 0x20), 0x10);                         // MSG_TRUNC
}

TEST(Misc, AtFlagsClocksWait) {
  // The personality plays no part here. Left untranslated, BSD's 0x200 would be read by Linux as
  // AT_REMOVEDIR, which is the result expected for 0x800 on the next line.
  EXPECT_EQ(LinuxAtFlags(0x200), 0x100);  // AT_SYMLINK_NOFOLLOW
  EXPECT_EQ(LinuxAtFlags(0x800), 0x200);  // AT_REMOVEDIR
  EXPECT_EQ(LinuxClock(F, 4), 1);         // CLOCK_MONOTONIC
  EXPECT_EQ(LinuxClock(N, 3), 1);
  EXPECT_EQ(LinuxClock(F, 0), 0);
  EXPECT_EQ(LinuxWaitOptions(1), 1);      // WNOHANG
  // A wait status keeps an exit code in bits 8 to 15, a killing signal in the low 7 bits, and
  // marks a stop with 0x7f and the stopping signal in bits 8 to 15. The exit code must pass
  // through unchanged, whereas the signal in the other two forms needs mapping: 10 to 30, and 17
  // to 20.
  EXPECT_EQ(BsdWaitStatus(F, 3 << 8), 3 << 8);   // exited 3
  EXPECT_EQ(BsdWaitStatus(F, 10), 30);           // killed by SIGUSR1
  EXPECT_EQ(BsdWaitStatus(F, (17 << 8) | 0x7f), (20 << 8) | 0x7f);  // stopped by SIGCHLD's number
}

// bsd-abi.md section 7: every field at the documented offset and width.
TEST(Stat, FieldsLandWhereTheDocumentSays) {
  std::vector<uint8_t> lx(kLinuxStatSize, 0);
  // Nearly every field gets its own value, so two swapped fields cannot cancel out. The offsets
  // are those of Linux's x86-64 struct stat.
  Put(lx, 0, 0x1111, 8);       // dev
  Put(lx, 8, 0x2222, 8);       // ino
  Put(lx, 16, 3, 8);           // nlink
  Put(lx, 24, 0100644, 4);     // mode
  Put(lx, 28, 1000, 4);        // uid
  Put(lx, 32, 2000, 4);        // gid
  // Bytes 36 to 39 are padding, which is why the device number starts at 40 and not right after
  // the gid.
  Put(lx, 40, 0x5555, 8);      // rdev
  Put(lx, 48, 123456, 8);      // size
  Put(lx, 56, 4096, 8);        // blksize
  Put(lx, 64, 248, 8);         // blocks
  Put(lx, 72, 111, 8);         // atime
  Put(lx, 88, 222, 8);         // mtime
  Put(lx, 96, 999, 8);         // mtime nsec
  Put(lx, 104, 333, 8);        // ctime
  // One row per kernel, holding byte offsets into the BSD struct. nlw and mw are widths rather
  // than offsets, because FreeBSD has an 8-byte link count and a 2-byte mode while NetBSD uses 4
  // bytes for each.
  struct { Personality p; size_t size, dev, ino, nlink; int nlw; size_t mode; int mw; size_t uid, gid, rdev, atim, mtim, ctim, stsize, blocks, blksize; } rows[] = {
      {F, 224, 0, 8, 16, 8, 24, 2, 28, 32, 40, 48, 64, 80, 112, 120, 128},
      {N, 152, 0, 16, 24, 4, 8, 4, 28, 32, 40, 48, 64, 80, 112, 120, 128},
  };
  for (auto r : rows) {
    SCOPED_TRACE(PersonalityName(r.p));
    std::vector<uint8_t> b = BsdStat(r.p, lx.data());
    // Stops before the reads below, which would run past the end of a short result.
    ASSERT_EQ(b.size(), r.size);
    // The size function and the converter must agree, since a caller may take the length from one
    // and the bytes from the other.
    EXPECT_EQ(BsdStatSize(r.p), r.size);
    EXPECT_EQ(Get(b, r.dev, 8), 0x1111u);
    EXPECT_EQ(Get(b, r.ino, 8), 0x2222u);
    EXPECT_EQ(Get(b, r.nlink, r.nlw), 3u);
    EXPECT_EQ(Get(b, r.mode, r.mw), 0100644u);
    EXPECT_EQ(Get(b, r.uid, 4), 1000u);
    EXPECT_EQ(Get(b, r.gid, 4), 2000u);
    EXPECT_EQ(Get(b, r.rdev, 8), 0x5555u);
    EXPECT_EQ(Get(b, r.atim, 8), 111u);
    EXPECT_EQ(Get(b, r.mtim, 8), 222u);
    // The nanoseconds follow the seconds by 8 bytes. Each timestamp takes 16 bytes, hence the
    // offsets 48, 64 and 80.
    EXPECT_EQ(Get(b, r.mtim + 8, 8), 999u);
    EXPECT_EQ(Get(b, r.ctim, 8), 333u);
    EXPECT_EQ(Get(b, r.stsize, 8), 123456u);
    EXPECT_EQ(Get(b, r.blocks, 8), 248u);
    EXPECT_EQ(Get(b, r.blksize, 4), 4096u);
  }
}

// Builds one record in the layout of Linux's getdents64: inode at 0, offset at 8, record length at
// 16, type at 18, name at 19.
std::vector<uint8_t> LinuxDirent(uint64_t ino, uint64_t off, uint8_t type, const std::string &name) {
  // Header, name and terminator, rounded up to 8 bytes: "src" needs 19 + 3 + 1 = 23 and takes 24.
  size_t len = (19 + name.size() + 1 + 7) & ~size_t{7};
  std::vector<uint8_t> b(len, 0);
  Put(b, 0, ino, 8);
  Put(b, 8, off, 8);
  Put(b, 16, len, 2);
  b[18] = type;
  // Copies the name without its terminator. The zero-filled buffer supplies that and the padding
  // after it.
  memcpy(&b[19], name.data(), name.size());
  return b;
}

// bsd-abi.md section 7, directory records.
TEST(Dirents, RecordsOfBothKernels) {
  std::vector<uint8_t> lx = LinuxDirent(7, 100, 4, "src");
  std::vector<uint8_t> two = LinuxDirent(8, 200, 8, "a-long-file-name.js");
  // Records lie back to back, as one getdents64 call returns them, so the converter has to step by
  // each record's own length, 24 and then 40.
  lx.insert(lx.end(), two.begin(), two.end());
  // FreeBSD's name starts at 24 rather than 19, so the records grow: 24 + 3 + 1 = 28 rounds up to
  // 32, and 24 + 19 + 1 = 44 rounds up to 48.
  std::vector<uint8_t> f = BsdDirents(F, lx.data(), lx.size());
  // FreeBSD: fileno 0, off 8, reclen 16, type 18, namlen 20, name 24.
  ASSERT_EQ(f.size(), 32u + 48u);
  EXPECT_EQ(Get(f, 0, 8), 7u);
  EXPECT_EQ(Get(f, 8, 8), 100u);
  EXPECT_EQ(Get(f, 16, 2), 32u);
  EXPECT_EQ(f[18], 4);
  EXPECT_EQ(Get(f, 20, 2), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f[24])), "src");
  EXPECT_EQ(Get(f, 32 + 16, 2), 48u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f[32 + 24])), "a-long-file-name.js");
  // NetBSD: fileno 0, reclen 8, namlen 10, type 12, name 13.
  std::vector<uint8_t> n = BsdDirents(N, lx.data(), lx.size());
  // NetBSD's shorter header puts the name at 13: 13 + 3 + 1 = 17 rounds up to 24, and 13 + 19 + 1
  // = 33 rounds up to 40.
  ASSERT_EQ(n.size(), 24u + 40u);
  EXPECT_EQ(Get(n, 0, 8), 7u);
  EXPECT_EQ(Get(n, 8, 2), 24u);
  EXPECT_EQ(Get(n, 10, 2), 3u);
  EXPECT_EQ(n[12], 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&n[13])), "src");
  EXPECT_EQ(Get(n, 24 + 10, 2), 19u);
  // Never more than 4/3 of the Linux size, which getdirentries relies on.
  std::vector<uint8_t> small = LinuxDirent(9, 1, 8, "a");
  // A one-letter name meets the limit exactly: 24 bytes on Linux become 32 on FreeBSD, and 32 * 3
  // = 24 * 4. Multiplying both sides across avoids the rounding of an integer division.
  EXPECT_LE(BsdDirents(F, small.data(), small.size()).size() * 3, small.size() * 4);
}

// bsd-abi.md section 6.
TEST(Sockaddr, UnixInetInet6) {
  std::vector<uint8_t> un(106, 0);
  un[0] = 106;
  un[1] = 1;
  memcpy(&un[2], "/run/x.sock", 11);
  // Passes 14 bytes, 2 of header plus the 11-character path and its terminator, although the
  // length byte says 106. The result must follow the length argument and not that byte.
  std::vector<uint8_t> lx = LinuxSockaddr(F, un.data(), 2 + 12);
  ASSERT_EQ(lx.size(), 14u);
  // Linux has a 16-bit family where the BSDs have a length byte and a family byte, so the total
  // size stays the same.
  EXPECT_EQ(Get(lx, 0, 2), 1u);
  EXPECT_STREQ(reinterpret_cast<const char *>(&lx[2]), "/run/x.sock");
  std::vector<uint8_t> back = BsdSockaddr(F, lx.data(), lx.size());
  EXPECT_EQ(back[0], 14);  // sun_len: the bytes filled
  EXPECT_EQ(back[1], 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(&back[2]), "/run/x.sock");

  std::vector<uint8_t> in(16, 0);
  in[0] = 16;
  in[1] = 2;
  // The port is in network byte order, 0x1f90 = 8080 with the high byte first, and must be copied
  // without swapping.
  in[2] = 0x1f;
  in[3] = 0x90;  // port 8080
  in[4] = 127;
  in[7] = 1;
  lx = LinuxSockaddr(N, in.data(), in.size());
  ASSERT_EQ(lx.size(), 16u);
  EXPECT_EQ(Get(lx, 0, 2), 2u);
  EXPECT_EQ(lx[2], 0x1f);
  EXPECT_EQ(lx[4], 127);
  back = BsdSockaddr(N, lx.data(), lx.size());
  // Compares the whole vector, so the length byte, the family and the zero padding must all be
  // restored.
  EXPECT_EQ(back, in);

  std::vector<uint8_t> in6(28, 0);
  in6[0] = 28;
  in6[1] = 28;  // FreeBSD AF_INET6
  in6[8 + 15] = 1;
  lx = LinuxSockaddr(F, in6.data(), in6.size());
  ASSERT_EQ(lx.size(), 28u);
  EXPECT_EQ(Get(lx, 0, 2), 10u);
  EXPECT_EQ(lx[8 + 15], 1);
  // FreeBSD's 28 became Linux's 10 above, and converting that for NetBSD gives 24.
  EXPECT_EQ(BsdSockaddr(N, lx.data(), lx.size())[1], 24);  // NetBSD's AF_INET6
  // An empty vector is how a refusal is reported. An IPv6 address needs 28 bytes, whereas the UNIX
  // address above was accepted with 14 because its path may vary in length.
  EXPECT_TRUE(LinuxSockaddr(F, in6.data(), 10).empty());   // too short for its family
}

// bsd-test-kernel.md, fcntl(2): FreeBSD's struct flock and lock types.
TEST(Flock, BothWays) {
  // FreeBSD's struct is 32 bytes with type and whence near the end. Linux's puts them first, which
  // moves l_start from 0 to 8 and l_len from 8 to 16.
  std::vector<uint8_t> bsd(32, 0);
  Put(bsd, 0, 10, 8);     // l_start
  Put(bsd, 8, 20, 8);     // l_len
  Put(bsd, 16, 99, 4);    // l_pid
  Put(bsd, 20, 3, 2);     // F_WRLCK
  Put(bsd, 22, 1, 2);     // SEEK_CUR
  std::vector<uint8_t> lx = LinuxFlock(bsd.data());
  EXPECT_EQ(Get(lx, 0, 2), 1u);  // Linux F_WRLCK
  EXPECT_EQ(Get(lx, 2, 2), 1u);
  EXPECT_EQ(Get(lx, 8, 8), 10u);
  EXPECT_EQ(Get(lx, 16, 8), 20u);
  EXPECT_EQ(Get(lx, 24, 4), 99u);
  struct { uint16_t bsd, lx; } types[] = {{1, 0}, {2, 2}, {3, 1}};  // RDLCK UNLCK WRLCK
  for (auto t : types) {
    Put(bsd, 20, t.bsd, 2);
    EXPECT_EQ(Get(LinuxFlock(bsd.data()), 0, 2), t.lx);
    // Rewrites just the type in the converted buffer, so the other fields still hold their values
    // for the checks after the loop.
    Put(lx, 0, t.lx, 2);
    EXPECT_EQ(Get(BsdFlock(F, lx.data()), 20, 2), t.bsd);
  }
  std::vector<uint8_t> back = BsdFlock(F, lx.data());
  ASSERT_EQ(back.size(), 32u);
  EXPECT_EQ(Get(back, 0, 8), 10u);
  EXPECT_EQ(Get(back, 8, 8), 20u);
  EXPECT_EQ(Get(back, 16, 4), 99u);
  EXPECT_EQ(Get(back, 22, 2), 1u);
  // NetBSD's struct ends right after l_whence, at 24 bytes.
  EXPECT_EQ(BsdFlock(N, lx.data()).size(), 24u);
}

// bsd-abi.md section 6: the walking rule of SIOCGIFCONF's records.
TEST(Ifconf, RecordSteps) {
  // Input uses Linux's family numbers: 17 for the link entry, 2 for IPv4 and 10 for IPv6. The
  // loopback link entry has an empty hardware address, which must still produce a record.
  std::vector<IfAddr> addrs = {
      {"lo", 17, {}, 1, 772},
      {"lo", 2, {127, 0, 0, 1}, 1, 0},
      {"lo", 10, std::vector<uint8_t>(16, 0), 1, 0},
      {"eth0", 17, {2, 0, 0, 0, 0, 1}, 2, 1},
  };
  std::vector<uint8_t> f = BsdIfconf(F, addrs);
  // next = current + 16 + max(16, sa_len)
  size_t at = 0;
  std::vector<int> families;
  // Walks the buffer as a reader would: 16 bytes of name, then a sockaddr whose first byte is its
  // length and whose second is its family.
  while (at < f.size()) {
    size_t len = f[at + 16];
    families.push_back(f[at + 17]);
    at += 16 + (len > 16 ? len : 16);
  }
  // Landing exactly on the end shows that the stated lengths add up to the buffer, with no stray
  // tail and no record that overruns it.
  EXPECT_EQ(at, f.size());
  EXPECT_EQ(families, (std::vector<int>{18, 2, 28, 18}));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f[0])), "lo");
  // The AF_INET record: sin_len 16, family 2, the address at 4.
  size_t in = 16 + f[16];
  // The offset above skips the first record by its own length byte, as that link record is longer
  // than the 16-byte minimum.
  EXPECT_EQ(f[in + 16], 16);
  EXPECT_EQ(f[in + 16 + 4], 127);
  // The link record of eth0 carries its name and address (sockaddr_dl).
  size_t eth = f.size() - (16 + f[f.size() - 72 + 16]);
  // The offset above takes the last record to be 72 bytes, 16 of name and 56 of address, in order
  // to find its length byte. If the size of the link address changes, that 72 has to change with
  // it.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f[eth])), "eth0");
  EXPECT_EQ(f[eth + 16 + 5], 4);  // sdl_nlen
  EXPECT_EQ(f[eth + 16 + 6], 6);  // sdl_alen
  // The hardware address follows the name directly, without a terminator. It starts at 8 + 4, and
  // its sixth byte is at 8 + 4 + 5.
  EXPECT_EQ(f[eth + 16 + 8 + 4 + 5], 1);

  std::vector<uint8_t> n = BsdIfconf(N, addrs);
  // NetBSD's records have a fixed size of 144 bytes, 16 of name and 128 for the address, so record
  // i starts at i * 144 and no walking is needed.
  ASSERT_EQ(n.size(), 4u * 144);
  EXPECT_EQ(n[144 + 17], 2);
  EXPECT_EQ(n[288 + 17], 24);
}

// Builds the smallest image the identification needs: a 64-bit little-endian ELF header, one
// program header at 64, and a single note at 200 with a 4-byte descriptor.
std::vector<uint8_t> Elf(uint8_t osabi, const std::string &note_name, uint32_t note_type, uint32_t desc) {
  std::vector<uint8_t> b(512, 0);
  memcpy(b.data(), "\177ELF", 4);
  b[4] = 2;
  b[5] = 1;
  b[7] = osabi;
  Put(b, 32, 64, 8);  // e_phoff
  Put(b, 54, 56, 2);  // e_phentsize
  Put(b, 56, 1, 2);   // e_phnum
  Put(b, 64, 4, 4);   // PT_NOTE
  Put(b, 64 + 8, 200, 8);
  size_t at = 200;
  // The stored length counts the terminator: 8 for "FreeBSD", 7 for "NetBSD", 4 for "GNU".
  uint32_t namesz = static_cast<uint32_t>(note_name.size() + 1);
  Put(b, at, namesz, 4);
  Put(b, at + 4, 4, 4);
  Put(b, at + 8, note_type, 4);
  memcpy(&b[at + 12], note_name.c_str(), namesz);
  // The descriptor begins at the next multiple of 4 after the name. For "NetBSD", 7 rounds up to
  // 8, so it lies at 200 + 12 + 8 = 220.
  size_t desc_at = at + 12 + ((namesz + 3) & ~3u);
  Put(b, desc_at, desc, 4);
  // The segment's file size, written last because it depends on the padded name: 220 + 4 - 200 =
  // 24 for "NetBSD".
  Put(b, 64 + 32, desc_at + 4 - at, 8);
  return b;
}

TEST(Identify, OsabiAndNotes) {
  struct { uint8_t osabi; std::string name; uint32_t type; Personality want; uint32_t version; } rows[] = {
      {9, "FreeBSD", 1, F, 1203000},   // esbuild's FreeBSD build
      {0, "FreeBSD", 1, F, 1203000},   // the note alone
      {9, "GNU", 1, F, 0},             // the byte alone
      {2, "NetBSD", 1, N, 700000000},  // esbuild's NetBSD build
      {0, "NetBSD", 1, N, 700000000},
      {0, "GNU", 1, Personality::kLinux, 0},
      {0, "FreeBSD", 3, Personality::kLinux, 0},  // not the version note
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.name + " " + std::to_string(r.osabi));
    // Rows that expect no version still carry a descriptor, 5, so a note that was wrongly taken
    // for a version note would show up as os_version 5 instead of 0.
    uint32_t desc = r.version ? r.version : 5;
    std::vector<uint8_t> elf = Elf(r.osabi, r.name, r.type, desc);
    ElfId id = IdentifyElf(elf.data(), elf.size());
    EXPECT_EQ(id.personality, r.want);
    EXPECT_EQ(id.os_version, r.version);
  }
  // Ten bytes are fewer than an ELF header. Input that cannot be identified gets kLinux, the same
  // answer as a real Linux program.
  std::vector<uint8_t> junk(10, 0);
  EXPECT_EQ(IdentifyElf(junk.data(), junk.size()).personality, Personality::kLinux);
}

TEST(Auxv, EachKernelsNumbers) {
  // Sixteen entries with Linux's type numbers and no terminator. The real and effective user ids
  // differ, 1000 and 1001, so that mixing them up is visible.
  std::vector<AuxEntry> lx = {{33, 0x7fff0000}, {16, 0xbfebfbff}, {6, 4096}, {3, 0x400040}, {4, 56}, {5, 9},
                              {7, 0},           {8, 0},          {9, 0x401000}, {11, 1000}, {12, 1001},
                              {13, 100},        {14, 101},       {23, 0},    {25, 0x7fff1000}, {31, 0x7fff2000}};
  AuxFacts facts{0x7fff2000, 1300139, 4};
  // Returns the value of the first entry of that type, or -1 if there is none. The values used
  // here are all small enough to stay positive as signed numbers.
  auto Find = [](const std::vector<AuxEntry> &v, uint64_t type) -> int64_t {
    for (const AuxEntry &e : v)
      if (e.type == type) return static_cast<int64_t>(e.value);
    return -1;
  };
  std::vector<AuxEntry> f = BsdAuxv(F, lx, facts);
  EXPECT_EQ(Find(f, 6), 4096);
  EXPECT_EQ(Find(f, 9), 0x401000);
  EXPECT_EQ(Find(f, 15), 0x7fff2000);  // AT_EXECPATH
  EXPECT_EQ(Find(f, 18), 1300139);     // AT_OSRELDATE
  EXPECT_EQ(Find(f, 19), 4);           // AT_NCPUS
  EXPECT_EQ(Find(f, 25), -1);          // Linux's AT_RANDOM would be FreeBSD's AT_HWCAP
  EXPECT_EQ(Find(f, 33), -1);
  EXPECT_EQ(f.back().type, 0u);
  // The input has no terminator, so the one extra entry allowed is the closing null entry. The
  // list must otherwise not grow.
  EXPECT_LE(f.size(), lx.size() + 1);
  std::vector<AuxEntry> n = BsdAuxv(N, lx, facts);
  EXPECT_EQ(Find(n, 2014), 0x7fff2000);  // AT_SUN_EXECNAME
  EXPECT_EQ(Find(n, 2000), 1001);        // AT_EUID
  EXPECT_EQ(Find(n, 2001), 1000);        // AT_RUID
  // The user id has to move from type 11 to 2001. An entry left under Linux's number would be a
  // leftover.
  EXPECT_EQ(Find(n, 11), -1);
  EXPECT_LE(n.size(), lx.size() + 1);
}

// Go's runtime/defs_freebsd_amd64.go and defs_netbsd_amd64.go: mc_rip at
// 160 and mc_rsp at 184; __gregs[_REG_RIP = 21], [_REG_RSP = 24].
TEST(Frames, RegisterSlots) {
  // Starts from all zeros with four distinct values, so a register stored in the wrong slot reads
  // as 0 or as another register's value.
  user_regs_struct r{};
  r.rip = 0x1234;
  r.rsp = 0x5678;
  r.rdi = 0x9;
  r.r15 = 0xf;
  std::vector<uint8_t> mc(fbsd::kMcSize, 0);
  FreeBsdPutMcontext(r, mc.data());
  EXPECT_EQ(Get(mc, 160, 8), 0x1234u);
  EXPECT_EQ(Get(mc, 184, 8), 0x5678u);
  EXPECT_EQ(Get(mc, 8, 8), 0x9u);
  EXPECT_EQ(Get(mc, 120, 8), 0xfu);
  user_regs_struct back{};
  FreeBsdGetMcontext(mc.data(), &back);
  EXPECT_EQ(back.rip, r.rip);
  EXPECT_EQ(back.rsp, r.rsp);
  // 26 slots of 8 bytes, each register addressed by its index times 8.
  std::vector<uint8_t> g(26 * 8, 0);
  NetBsdPutGregs(r, g.data());
  EXPECT_EQ(Get(g, 21 * 8, 8), 0x1234u);
  EXPECT_EQ(Get(g, 24 * 8, 8), 0x5678u);
  EXPECT_EQ(Get(g, 11 * 8, 8), 0xfu);
  // The frame parts must adjoin without gaps. FreeBSD puts the ucontext before the siginfo and
  // NetBSD after it, so changing one size or offset means adjusting the ones that follow.
  EXPECT_EQ(fbsd::kUcontext + fbsd::kUcontextSize, fbsd::kSiginfo);
  EXPECT_EQ(fbsd::kSiginfo + fbsd::kSiginfoSize, fbsd::kFrameSize);
  EXPECT_EQ(nbsd::kSiginfo + 128, nbsd::kUcontext);
  EXPECT_EQ(nbsd::kUcontext + nbsd::kUcontextSize, nbsd::kFrameSize);
  // The 512 bytes of floating-point state are the last part of NetBSD's ucontext.
  EXPECT_EQ(nbsd::kUcFpregs + 512, nbsd::kUcontextSize);
}

// Control messages: the cmsghdr's 4-byte length on the BSDs, SOL_SOCKET
// 0xffff, and credentials as a struct sockcred (unix(4)).
TEST(Control, RightsAndCredentials) {
  // Two Linux control messages: 16 + 8 for the descriptors, then 16 + 12 for the credentials
  // padded to 32, 56 bytes in all.
  std::vector<uint8_t> lx(16 + 8 + 16 + 16, 0);
  Put(lx, 0, 16 + 8, 8);   // SCM_RIGHTS, two descriptors
  Put(lx, 8, 1, 4);
  Put(lx, 12, 1, 4);
  Put(lx, 16, 5, 4);
  Put(lx, 20, 6, 4);
  // The length field leaves out the padding, so it says 28 although the message takes up 32 bytes.
  Put(lx, 24, 16 + 12, 8);  // SCM_CREDENTIALS
  Put(lx, 32, 1, 4);
  Put(lx, 36, 2, 4);
  Put(lx, 40, 77, 4);       // pid
  Put(lx, 44, 1000, 4);     // uid
  Put(lx, 48, 100, 4);      // gid
  std::vector<uint8_t> f = BsdControl(F, lx.data(), lx.size());
  ASSERT_EQ(f.size(), 24u + 40u);
  // The BSD length field is 4 bytes wide, not 8, but the data still starts at 16, so the
  // descriptor message stays 24 bytes long.
  EXPECT_EQ(Get(f, 0, 4), 24u);
  EXPECT_EQ(Get(f, 4, 4), 0xffffu);
  EXPECT_EQ(Get(f, 8, 4), 1u);
  EXPECT_EQ(Get(f, 16, 4), 5u);
  EXPECT_EQ(Get(f, 20, 4), 6u);
  EXPECT_EQ(Get(f, 24, 4), 16u + 24);
  EXPECT_EQ(Get(f, 24 + 8, 4), 3u);           // SCM_CREDS
  EXPECT_EQ(Get(f, 24 + 16, 4), 1000u);       // sc_uid
  // Linux supplies a single uid, which has to fill both the real and the effective field.
  EXPECT_EQ(Get(f, 24 + 20, 4), 1000u);       // sc_euid
  EXPECT_EQ(Get(f, 24 + 24, 4), 100u);        // sc_gid
  EXPECT_EQ(Get(f, 24 + 32, 4), 1u);          // sc_ngroups
  std::vector<uint8_t> n = BsdControl(N, lx.data(), lx.size());
  EXPECT_EQ(Get(n, 24 + 8, 4), 0x10u);
  // NetBSD's struct begins with the pid, which shifts the ids by 4 bytes: the effective uid is at
  // 24 here and at 20 on FreeBSD.
  EXPECT_EQ(Get(n, 24 + 16, 4), 77u);         // sc_pid first
  EXPECT_EQ(Get(n, 24 + 24, 4), 1000u);       // sc_euid
  std::vector<uint8_t> back = LinuxControl(F, f.data(), f.size());
  ASSERT_EQ(back.size(), 24u);                // only SCM_RIGHTS goes back
  EXPECT_EQ(Get(back, 0, 8), 24u);
  EXPECT_EQ(Get(back, 8, 4), 1u);
  EXPECT_EQ(Get(back, 16, 4), 5u);
}

// An rtnetlink address message: RTM_NEWADDR 20 or RTM_DELADDR 21 of an
// IPv4 address with IFA_ADDRESS, IFA_LOCAL and IFA_BROADCAST, or of an
// IPv6 one with IFA_ADDRESS alone, on interface index 3.
std::vector<uint8_t> NetlinkAddr(uint16_t type, bool v6) {
  size_t alen = v6 ? 16 : 4, attrs = v6 ? 1 : 3;
  // A 16-byte netlink header, 8 bytes of address header, then 4 + alen per attribute: 48 bytes for
  // IPv4 and 44 for IPv6. Both address lengths are multiples of 4, so the attributes need no
  // padding.
  std::vector<uint8_t> nl(16 + 8 + attrs * (4 + alen), 0);
  Put(nl, 0, nl.size(), 4);
  Put(nl, 4, type, 2);
  nl[16] = v6 ? 10 : 2;
  nl[17] = v6 ? 64 : 24;  // prefix length
  Put(nl, 20, 3, 4);      // index
  size_t at = 24;
  for (int t : {1, 2, 4}) {  // IFA_ADDRESS, IFA_LOCAL, IFA_BROADCAST
    if (v6 && t != 1) break;
    // An attribute's length includes its own 4-byte header: 8 for IPv4 and 20 for IPv6.
    Put(nl, at, 4 + alen, 2);
    Put(nl, at + 2, static_cast<uint64_t>(t), 2);
    nl[at + 4] = v6 ? 0x20 : 192;
    nl[at + 4 + alen - 1] = t == 4 ? 255 : 7;
    at += 4 + alen;
  }
  return nl;
}

// route(4), Go's ztypes and x/net/route: an rtnetlink address message
// becomes an ifa_msghdr (FreeBSD 20 bytes, index at 12, RTM_VERSION 5;
// NetBSD 24 bytes, index at 16, RTM_VERSION 4) with the netmask, the
// interface's sockaddr_dl, the address and the broadcast address, each
// rounded to a long and walked by its sa_len as a reader must.
TEST(Route, AddressMessagesOfBothKernels) {
  struct {
    Personality p;
    uint16_t nl_type;
    // With link false the converter gets an empty interface list, and the message must leave out
    // the link address instead of failing.
    bool v6, link;
    size_t header, index_at;
    uint8_t version, type, family;
  } rows[] = {
      {F, 20, false, true, 20, 12, 5, 0xc, 2},  {F, 21, false, true, 20, 12, 5, 0xd, 2},
      {F, 20, true, true, 20, 12, 5, 0xc, 28},  {F, 20, false, false, 20, 12, 5, 0xc, 2},
      {N, 20, false, true, 24, 16, 4, 0xc, 2},  {N, 21, false, true, 24, 16, 4, 0xd, 2},
      {N, 20, true, true, 24, 16, 4, 0xc, 24},  {N, 21, true, false, 24, 16, 4, 0xd, 24},
  };
  // The message is for index 3, which is eth1. The second entry, index 1, is there to be passed
  // over.
  std::vector<IfAddr> links = {{"eth1", 17, {2, 0, 0, 0, 0, 9}, 3, 1}, {"lo", 17, {}, 1, 772}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(PersonalityName(r.p)) + " type " + std::to_string(r.nl_type) + (r.v6 ? " v6" : " v4") +
                 (r.link ? " link" : ""));
    std::vector<uint8_t> nl = NetlinkAddr(r.nl_type, r.v6);
    std::vector<IfAddr> known = r.link ? links : std::vector<IfAddr>{};
    std::vector<uint8_t> m = BsdRouteMessages(r.p, nl.data(), nl.size(), known);
    ASSERT_GE(m.size(), r.header);
    // The message's own length must equal the whole result, so one netlink message gives one BSD
    // message.
    EXPECT_EQ(Get(m, 0, 2), m.size());
    EXPECT_EQ(m[2], r.version);
    EXPECT_EQ(m[3], r.type);
    EXPECT_EQ(Get(m, r.index_at, 2), 3u);
    // Bits of the address mask: 0x4 netmask, 0x10 link, 0x20 address, 0x80 broadcast. IPv4 with a
    // known link gives 0xb4, and IPv6 without one gives 0x24.
    uint32_t want = 0x4 | 0x20 | (r.link ? 0x10 : 0) | (r.v6 ? 0 : 0x80);
    uint32_t addrs = static_cast<uint32_t>(Get(m, 4, 4));
    EXPECT_EQ(addrs, want);
    size_t at = r.header;
    std::vector<int> families;
    // The addresses follow the header in ascending order of their mask bits, so stepping the bit
    // upwards visits them in the order they are stored.
    for (uint32_t bit = 1; bit <= 0x80; bit <<= 1) {
      if (!(addrs & bit)) continue;
      // Guards the two reads below, length at at and family at at + 1, against a mask that
      // promises more addresses than the message holds.
      ASSERT_LT(at + 1, m.size());
      size_t len = m[at];
      families.push_back(m[at + 1]);
      if (bit == 0x4) {
        EXPECT_EQ(m[at + (r.v6 ? 8 : 4)], 255);  // the netmask's first byte
      }
      if (bit == 0x10) {
        EXPECT_EQ(m[at + 1], 18);                               // AF_LINK
        EXPECT_EQ(Get(m, at + 2, 2), 3u);                       // sdl_index
        // The name has no terminator, so its length is taken from the byte at 5.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&m[at + 8]), m[at + 5]), "eth1");
      }
      if (bit == 0x20) {
        size_t addr_at = at + (r.v6 ? 8 : 4), alen = r.v6 ? 16 : 4;
        EXPECT_EQ(m[addr_at], r.v6 ? 0x20 : 192);
        EXPECT_EQ(m[addr_at + alen - 1], 7);
      }
      if (bit == 0x80) {
        EXPECT_EQ(m[at + 7], 255);
      }
      // Rounds the length up to 8: an IPv4 address of 16 stays 16, an IPv6 one of 28 takes 32.
      at += (len + 7) & ~size_t{7};
    }
    EXPECT_EQ(at, m.size());
    for (int f : families) {
      // The link address has family 18 whatever the message is about. The netmask and broadcast
      // entries must carry the address's own family.
      if (f != 18) {
        EXPECT_EQ(f, r.family);
      }
    }
  }
  std::vector<uint8_t> route = NetlinkAddr(20, false);
  // Overwrites just the type of an otherwise well-formed address message, so the empty results
  // below can come from nothing but the type.
  Put(route, 4, 24, 2);  // RTM_NEWROUTE: no BSD form here
  EXPECT_TRUE(BsdRouteMessages(F, route.data(), route.size(), links).empty());
  EXPECT_TRUE(BsdRouteMessages(N, route.data(), route.size(), links).empty());
}

}  // namespace
}  // namespace bsdk
