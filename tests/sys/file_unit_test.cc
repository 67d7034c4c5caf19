// Files, descriptors and memory on each host: numbers, flags, AT_FDCWD,
// NetBSD's placeholder arguments, and the requests of fcntl and ioctl.
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>

#include "sys/calls.h"
#include "tests/sys/calls_table.h"

namespace {

long P(const void* p) { return reinterpret_cast<long>(p); }

// The lambdas below capture nothing, so the path and the buffers have static storage; the expected
// rows can then name the very addresses that were passed.
const char kPath[] = "/run/dropmoat/x";
char g_buf[64];
struct stat g_st;

// Worked flags for the first entry: Linux gives 0x1 + 0x40 + 0x80 + 0x80000 = 0x800c1, FreeBSD 0x1
// + 0x200 + 0x800 + 0x100000 = 0x100a01. NetBSD, OpenBSD and macOS differ from FreeBSD there only
// in the close-on-exec bit: 0x400000, 0x10000 and 0x1000000. AT_FDCWD stays -100 but for macOS,
// where it has to become -2.
TEST(SysFileCalls, NumbersFlagsAndArguments) {
  // Rows follow the order of kAllHosts: Linux, FreeBSD, NetBSD, OpenBSD, macOS. Each is the host's
  // number and then its arguments, and {-1, {}} marks a host that has no form for the flag or
  // request. NetBSD's row carries a 0 ahead of a file offset, so lseek(3, 100, SEEK_END) is
  // expected as 3, 0, 100, 2; without it the kernel would take 100 for the padding and 2 for the
  // offset. Its mmap has the offset both in the padding place and after it.
  CheckCalls({
      {"open for a new file",
       [] { return SysOpen(kPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); },
       {{2, {P(kPath), 0x800c1, 0600}},
        {5, {P(kPath), 0x100a01, 0600}},
        {5, {P(kPath), 0x400a01, 0600}},
        {5, {P(kPath), 0x10a01, 0600}},
        {Mac(5), {P(kPath), 0x1000a01, 0600}}}},
      {"open of an appended log, not blocking",
       [] { return SysOpen(kPath, O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY, 0); },
       {{2, {P(kPath), 0x0d02}},
        {5, {P(kPath), 0x800e}},
        {5, {P(kPath), 0x800e}},
        {5, {P(kPath), 0x800e}},
        {Mac(5), {P(kPath), 0x2000e}}}},
      {"open with a flag the host cannot say",
       [] { return SysOpen(kPath, O_RDONLY | O_DSYNC, 0); },
       {{2, {P(kPath), O_DSYNC}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
      {"openat of a directory",
       [] { return SysOpenat(AT_FDCWD, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0); },
       {{257, {-100, kAny, 0x30000}},
        {499, {-100, kAny, 0x20100}},
        {468, {-100, kAny, 0x200100}},
        {321, {-100, kAny, 0x20100}},
        {Mac(463), {-2, kAny, 0x100100}}}},
      {"unlinkat of a directory",
       [] { return SysUnlinkat(AT_FDCWD, "d", AT_REMOVEDIR); },
       {{263, {-100, kAny, 0x200}},
        {503, {-100, kAny, 0x800}},
        {471, {-100, kAny, 0x800}},
        {325, {-100, kAny, 0x8}},
        {Mac(472), {-2, kAny, 0x80}}}},
      {"fchownat of a link itself",
       [] { return SysFchownat(5, "l", 0, 7, AT_SYMLINK_NOFOLLOW); },
       {{260, {5, kAny, 0, 7, 0x100}},
        {491, {5, kAny, 0, 7, 0x200}},
        {464, {5, kAny, 0, 7, 0x200}},
        {315, {5, kAny, 0, 7, 0x2}},
        {Mac(468), {5, kAny, 0, 7, 0x20}}}},
      {"renameat and linkat from the current directory",
       [] { return SysRenameat(AT_FDCWD, "a", 4, "b"); },
       {{264, {-100, kAny, 4}},
        {501, {-100, kAny, 4}},
        {458, {-100, kAny, 4}},
        {323, {-100, kAny, 4}},
        {Mac(465), {-2, kAny, 4}}}},
      {"linkat",
       [] { return SysLinkat(AT_FDCWD, "a", AT_FDCWD, "b", 0); },
       {{265, {-100, kAny, -100, kAny, 0}},
        {495, {-100, kAny, -100, kAny, 0}},
        {457, {-100, kAny, -100, kAny, 0}},
        {317, {-100, kAny, -100, kAny, 0}},
        {Mac(471), {-2, kAny, -2, kAny, 0}}}},
      {"stat, which is fstatat but on Linux",
       [] { return SysStat(kPath, &g_st); },
       {{4, {P(kPath), P(&g_st)}},
        {552, {-100, P(kPath), kAny, 0}},
        {466, {-100, P(kPath), kAny, 0}},
        {42, {-100, P(kPath), kAny, 0}},
        {Mac(470), {-2, P(kPath), kAny, 0}}}},
      {"lseek: NetBSD's placeholder before the offset",
       [] { return SysLseek(3, 100, SEEK_END); },
       {{8, {3, 100, 2}}, {478, {3, 100, 2}}, {199, {3, 0, 100, 2}}, {166, {3, 100, 2}},
        {Mac(199), {3, 100, 2}}}},
      {"pread",
       [] { return SysPread(3, g_buf, 10, 77); },
       {{17, {3, P(g_buf), 10, 77}}, {475, {3, P(g_buf), 10, 77}},
        {173, {3, P(g_buf), 10, 0, 77}}, {169, {3, P(g_buf), 10, 77}},
        {Mac(153), {3, P(g_buf), 10, 77}}}},
      {"pwrite",
       [] { return SysPwrite(3, g_buf, 10, 78); },
       {{18, {3, P(g_buf), 10, 78}}, {476, {3, P(g_buf), 10, 78}},
        {174, {3, P(g_buf), 10, 0, 78}}, {170, {3, P(g_buf), 10, 78}},
        {Mac(154), {3, P(g_buf), 10, 78}}}},
      {"ftruncate",
       [] { return SysFtruncate(3, 5); },
       {{77, {3, 5}}, {480, {3, 5}}, {201, {3, 0, 5}}, {168, {3, 5}}, {Mac(201), {3, 5}}}},
      {"fdatasync, which is fsync on OpenBSD",
       [] { return SysFdatasync(3); },
       {{75, {3}}, {550, {3}}, {241, {3}}, {95, {3}}, {Mac(187), {3}}}},
      {"mmap of anonymous memory: the offset in the seventh place too",
       [] { return SysMmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); },
       {{9, {0, 4096, 3, 0x22, -1, 0}},
        {477, {0, 4096, 3, 0x1002, -1, 0}},
        {197, {0, 4096, 3, 0x1002, -1, 0, 0}},
        {49, {0, 4096, 3, 0x1002, -1, 0}},
        {Mac(197), {0, 4096, 3, 0x1002, -1, 0}}}},
      {"mmap of a file at an offset",
       [] { return SysMmap(nullptr, 4096, PROT_READ, MAP_SHARED, 7, 8192); },
       {{9, {0, 4096, 1, 1, 7, 8192}},
        {477, {0, 4096, 1, 1, 7, 8192}},
        {197, {0, 4096, 1, 1, 7, 8192, 8192}},
        {49, {0, 4096, 1, 1, 7, 8192}},
        {Mac(197), {0, 4096, 1, 1, 7, 8192}}}},
      {"mmap with a flag the host cannot say",
       [] { return SysMmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_POPULATE, 7, 0); },
       {{9, {0, 4096, 1, MAP_PRIVATE | MAP_POPULATE}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
      {"fcntl F_SETOWN",
       [] { return SysFcntl(3, F_SETOWN, 1234); },
       {{72, {3, 8, 1234}}, {92, {3, 6, 1234}}, {92, {3, 6, 1234}}, {92, {3, 6, 1234}},
        {Mac(92), {3, 6, 1234}}}},
      {"fcntl F_DUPFD_CLOEXEC",
       [] { return SysFcntl(3, F_DUPFD_CLOEXEC, 10); },
       {{72, {3, 1030, 10}}, {92, {3, 17, 10}}, {92, {3, 12, 10}}, {92, {3, 10, 10}},
        {Mac(92), {3, 67, 10}}}},
      {"fcntl F_SETFL of O_NONBLOCK and O_ASYNC",
       [] { return SysFcntl(3, F_SETFL, O_NONBLOCK | O_ASYNC); },
       {{72, {3, 4, 0x2800}}, {92, {3, 4, 0x44}}, {92, {3, 4, 0x44}}, {92, {3, 4, 0x44}},
        {Mac(92), {3, 4, 0x44}}}},
      {"fcntl of a command the contract has not",
       [] { return SysFcntl(3, F_GETSIG, 0); },
       {{72, {3, F_GETSIG}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
      {"ioctl FIONBIO",
       [] { return SysIoctl(3, FIONBIO, g_buf); },
       {{16, {3, 0x5421, P(g_buf)}}, {54, {3, 0x8004667e, P(g_buf)}},
        {54, {3, 0x8004667e, P(g_buf)}}, {54, {3, 0x8004667e, P(g_buf)}},
        {Mac(54), {3, 0x8004667e, P(g_buf)}}}},
      {"ioctl of a request the hosts do not share",
       [] { return SysIoctl(3, TIOCGWINSZ, g_buf); },
       {{16, {3, TIOCGWINSZ}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
  });
}

// The flags F_GETFL reports, in the contract's bits.
TEST(SysFileCalls, GetflInTheContractsBits) {
  // Linux: 0x8000 + 0x2000 + 0x800 + 0x400 + 2 = 0xac02, the top bit being O_LARGEFILE. The
  // others: 0x40 + 8 + 4 + 2 = 0x4e. Passed through unconverted, 0x4e would miss O_NONBLOCK and
  // O_APPEND in the contract's bits.
  const long host_bits[5] = {0xac02, 0x4e, 0x4e, 0x4e, 0x4e};  // O_RDWR O_NONBLOCK O_APPEND O_ASYNC
  for (int h = 0; h < 5; ++h) {
    SCOPED_TRACE(HostName(kAllHosts[h]));
    // This must come before Answer: it replaces the whole fake kernel, with any answer already
    // queued.
    PlayHost(kAllHosts[h]);
    Answer(host_bits[h]);
    long want = O_RDWR | O_NONBLOCK | O_APPEND | O_ASYNC;
    // Written as a number because the C library defines O_LARGEFILE as 0 on 64-bit x86, where the
    // kernel still sets the bit.
    if (h == 0) want |= 0x8000;  // Linux reports O_LARGEFILE as it is
    EXPECT_EQ(SysFcntl(3, F_GETFL, 0), want);
  }
}

// SIOCGIFCONF: the host's request with the host's struct ifconf (macOS's
// packed to 12 bytes); the length the kernel filled comes back.
TEST(SysFileCalls, InterfaceConfInTheHostsIfconf) {
  // The BSD encoding holds the struct's size in the upper half: 0xc010 means 16 bytes in and out,
  // 0xc00c macOS's 12. The values are positive as long, so a request sign-extended from a 32-bit
  // int would not match.
  const long request[5] = {0x8912, 0xc0106924, 0xc0106926, 0xc0106924, 0xc00c6924};
  // With padding after the 4-byte length the pointer sits at 8; packed, it follows at once at 4.
  const int buf_at[5] = {8, 8, 8, 8, 4};
  for (int h = 0; h < 5; ++h) {
    SCOPED_TRACE(HostName(kAllHosts[h]));
    PlayHost(kAllHosts[h]);
    static char records[320];
    struct ifconf ifc = {};
    ifc.ifc_len = sizeof records;
    ifc.ifc_buf = records;
    // Runs inside SysIoctl, while the locals it captures by reference are alive and the host's
    // struct still exists.
    Answer(0, [&](const FakeCall& c) {
      unsigned char* host = reinterpret_cast<unsigned char*>(c.a[2]);
      int len;
      char* buf;
      memcpy(&len, host, 4);
      // memcpy because a pointer at offset 4 need not be aligned for a direct load.
      memcpy(&buf, host + buf_at[h], 8);
      EXPECT_EQ(len, 320);
      EXPECT_EQ(buf, records);
      // On a host with its own struct only that one gets the 96, so finding it in ifc afterwards
      // shows that the length was copied back.
      len = 96;
      memcpy(host, &len, 4);
    });
    EXPECT_EQ(SysIoctl(5, SIOCGIFCONF, &ifc), 0);
    // Also checks that the conversion took one raw call and no more.
    FakeCall c = OnlyCall();
    // ioctl is 16 on Linux and 54 on the others, with Mac() applied for macOS.
    EXPECT_EQ(c.number, h == 4 ? Mac(54) : h == 0 ? 16 : 54);
    EXPECT_EQ(c.a[1], request[h]);
    EXPECT_EQ(ifc.ifc_len, 96);
  }
}

}  // namespace
