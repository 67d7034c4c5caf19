// The system-call wrappers: numbers per host, argument positions and the
// mapping flags, as seen by the fake RawSyscall.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/loader/hosted_syscall.h"
#include "loader/sys.h"

namespace {

// Drives each wrapper against a fake kernel entry that records the call number and argument slots
// in g_fake.calls and runs nothing real. A test resets the fake for one host, makes its calls, and
// then reads the record back, so the order reset, call, inspect has to be kept. The last test
// needs no fake, since the flag helpers only compute a value from the host.
const int kHosts[] = {kHostLinux, kHostFreebsd, kHostOpenbsd, kHostNetbsd, kHostMacos};

// numbers[h] belongs to kHosts[h], so the two lists have to keep the same order.
struct NumberCase {
  const char* wrapper;
  std::function<void(int os)> call;
  long numbers[5];  // Linux, FreeBSD, OpenBSD, NetBSD, macOS
};

TEST(SysWrappers, UseEachHostsNumbers) {
  // Static, so the lambdas can use it without a capture.
  static char buf[16];
  const NumberCase cases[] = {
      {"write", [](int os) { SysWrite(2, buf, 3, os); }, {1, 4, 4, 4, 0x2000004}},
      {"open", [](int os) { SysOpen("/x", 0, 0, os); }, {2, 5, 5, 5, 0x2000005}},
      {"close", [](int os) { SysClose(3, os); }, {3, 6, 6, 6, 0x2000006}},
      {"access", [](int os) { SysAccess("/x", 1, os); }, {21, 33, 33, 33, 0x2000021}},
      {"mprotect", [](int os) { SysMprotect(0x1000, 4096, 1, os); },
       {10, 74, 74, 74, 0x200004a}},
      {"pread", [](int os) { SysPread(3, buf, 8, 0, os); }, {17, 475, 169, 173, 0x2000099}},
      {"mmap", [](int os) { SysMmap(0, 4096, 0, 0x1002, -1, 0, os); },
       {9, 477, 49, 197, 0x20000c5}},
      {"exit", [](int os) { try { SysExit(7, os); } catch (const FakeExit&) {} },
       {60, 1, 1, 1, 0x2000001}},
  };
  for (const NumberCase& c : cases) {
    for (int h = 0; h < 5; ++h) {
      SCOPED_TRACE(std::string(c.wrapper) + " on host " + std::to_string(kHosts[h]));
      // Without the reset the record would still hold the previous wrapper's call, and the count
      // of one below would fail.
      ResetFake(kHosts[h]);
      c.call(kHosts[h]);
      ASSERT_EQ(g_fake.calls.size(), 1u);
      EXPECT_EQ(g_fake.calls[0].nr, c.numbers[h]);
    }
  }
}

TEST(SysWrappers, MsyscallOnlyOnOpenbsd) {
  for (int os : kHosts) {
    ResetFake(os);
    SysMsyscall(0x400000, 0x1234, os);
    if (os == kHostOpenbsd) {
      ASSERT_EQ(g_fake.calls.size(), 1u);
      EXPECT_EQ(g_fake.calls[0].nr, 37);
      EXPECT_EQ(g_fake.calls[0].a[0], 0x400000);
      EXPECT_EQ(g_fake.calls[0].a[1], 0x1234);
    } else {
      EXPECT_TRUE(g_fake.calls.empty()) << os;
    }
  }
}

// NetBSD reads the offsets one place later than the others; the wrappers
// pass them in both places and leave every unused position 0.
TEST(SysWrappers, OffsetsGoInBothPlaces) {
  for (int os : kHosts) {
    SCOPED_TRACE(os);
    ResetFake(os);
    char buf[8];
    SysPread(5, buf, 8, 0x123456789, os);
    SysMmap(0x400000, 0x2000, 5, 0x12, 5, 0x7000, os);
    ASSERT_EQ(g_fake.calls.size(), 2u);
    const long* p = g_fake.calls[0].a;
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[1], (long)buf);
    EXPECT_EQ(p[2], 8);
    // The same offset stands in slots 3 and 4: whichever of the two a kernel reads, it finds
    // 0x123456789.
    EXPECT_EQ(p[3], 0x123456789);
    EXPECT_EQ(p[4], 0x123456789);
    EXPECT_EQ(p[5], 0);
    EXPECT_EQ(p[6], 0);
    const long* m = g_fake.calls[1].a;
    const long want[7] = {0x400000, 0x2000, 5, 0x12, 5, 0x7000, 0x7000};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(m[i], want[i]) << i;
  }
}

TEST(SysWrappers, ErrorsPassThroughNegative) {
  ResetFake(kHostNetbsd);
  // The kernel's negative error number comes back as it is, here -2 for ENOENT, not as -1 with
  // errno set.
  EXPECT_EQ(SysOpen("/missing", 0, 0, kHostNetbsd), -2);
  EXPECT_EQ(g_fake.calls[0].text, "/missing");
}

TEST(MapFlags, LinuxDiffersFromTheRest) {
  EXPECT_EQ(MapFilePrivateFixed(kHostLinux), 0x12);
  EXPECT_EQ(MapAnonPrivateFixed(kHostLinux), 0x32);
  EXPECT_EQ(MapReservation(kHostLinux), 0x4022);
  for (int os : {kHostFreebsd, kHostOpenbsd, kHostNetbsd, kHostMacos}) {
    // Linux's anonymous bit is 0x20 and the others' is 0x1000, so private (0x2) and fixed (0x10)
    // give 0x32 there and 0x1012 here.
    EXPECT_EQ(MapFilePrivateFixed(os), 0x12);
    EXPECT_EQ(MapAnonPrivateFixed(os), 0x1012);
    EXPECT_EQ(MapReservation(os), 0x1002);
  }
}

}  // namespace
