// zav-aarch64's road through the shared core, on the fake system-call
// layer: Linux's aarch64 numbers with openat and faccessat relative to the
// current directory, Linux as the host whatever the vector holds, and
// aarch64 programs accepted where x86-64 ones are refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "loader/sys.h"
#include "tests/loader/hosted_fixture.h"
#include "tests/loader/hosted_syscall.h"

namespace {

TEST(Aarch64Sys, LinuxNumbersAndArgumentPositions) {
  static char buf[16];
  const long kAtFdcwd = -100;
  const struct {
    const char* wrapper;
    std::function<void()> call;
    long nr;
    long args[6];
  } cases[] = {
      {"write", [] { SysWrite(2, buf, 3, kHostLinux); }, 64, {2, (long)buf, 3}},
      {"openat", [] { SysOpen("/x", 0, 0, kHostLinux); }, 56, {kAtFdcwd, 0, 0, 0}},
      {"close", [] { SysClose(3, kHostLinux); }, 57, {3}},
      {"faccessat", [] { SysAccess("/x", 1, kHostLinux); }, 48, {kAtFdcwd, 0, 1, 0}},
      {"mprotect", [] { SysMprotect(0x1000, 4096, 1, kHostLinux); }, 226, {0x1000, 4096, 1}},
      {"pread64", [] { SysPread(3, buf, 8, 0x123456789, kHostLinux); }, 67,
       {3, (long)buf, 8, 0x123456789, 0}},
      {"mmap", [] { SysMmap(0x400000, 0x2000, 5, 0x12, 5, 0x7000, kHostLinux); }, 222,
       {0x400000, 0x2000, 5, 0x12, 5, 0x7000}},
      {"exit", [] { try { SysExit(7, kHostLinux); } catch (const FakeExit&) {} }, 93, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wrapper);
    ResetFake(kHostLinux);
    c.call();
    ASSERT_EQ(g_fake.calls.size(), 1u);
    EXPECT_EQ(g_fake.calls[0].nr, c.nr);
    for (int i = 0; i < 6; ++i) {
      if (i == 1 && (c.nr == 56 || c.nr == 48)) {
        EXPECT_STREQ((const char*)g_fake.calls[0].a[1], "/x");
        continue;
      }
      EXPECT_EQ(g_fake.calls[0].a[i], c.args[i]) << i;
    }
  }
  ResetFake(kHostLinux);
  SysMsyscall(0x400000, 0x1000, kHostLinux);
  EXPECT_TRUE(g_fake.calls.empty());
}

// The loader started as the kernel starts it, on a program found on PATH:
// the search goes through faccessat, the file through openat, and the
// program gets host code 1 even from a vector that on x86-64 would name
// OpenBSD (empty) or NetBSD (its marker type).
TEST(Aarch64Loader, LinuxWhateverTheVectorHolds) {
  Arena arena;
  const uintptr_t A = arena.base;
  const std::vector<std::vector<std::pair<long, long>>> vectors = {
      LinuxAuxv(), {}, {{kAtNetbsdMarker, 1}, {kAtPagesz, 4096}}};
  for (const auto& auxv : vectors) {
    SCOPED_TRACE(auxv.size());
    ResetFake(kHostLinux);
    g_fake.map_ok = true;
    g_fake.files["/b/prog"] = ElfFile(kEtExec, A + 0x10, {Load(kPfR | kPfX, 0, A, 0x100, 0x100)});
    g_fake.executables.insert("/b/prog");
    FakeBlock b = MakeBlock({"zav", "prog", "x"}, {"PATH=/a:/b"}, auxv);
    HostedOutcome o = HostedLoaderMainLinux(b.words.data());
    ASSERT_EQ(o.how, HostedOutcome::kEntered) << g_fake.err;
    EXPECT_EQ(o.enter.os, kHostLinux);
    EXPECT_EQ(o.enter.entry, A + 0x10);
    EXPECT_EQ(o.enter.dx, nullptr);  // a plain program: x2 = 0
    EXPECT_EQ(o.enter.argv, (std::vector<std::string>{"prog", "x"}));
    std::vector<FakeCall> access = CallsOf(FakeSys::kAccess);
    ASSERT_EQ(access.size(), 2u);
    EXPECT_EQ(access[0].text, "/a/prog");
    EXPECT_EQ(access[1].text, "/b/prog");
    ASSERT_EQ(CallsOf(FakeSys::kOpen).size(), 1u);
    EXPECT_EQ(CallsOf(FakeSys::kOpen)[0].text, "/b/prog");
  }
}

std::string WithMachine(std::string header, uint16_t machine) {
  header[18] = (char)(machine & 255);
  header[19] = (char)(machine >> 8);
  return header;
}

TEST(Aarch64Loader, TakesTheAarch64HeaderOfAnImage) {
  Arena arena;
  const uintptr_t A = arena.base;
  const std::string phdrs = [&] {
    ElfPhdr p = Load(kPfR | kPfX, 0, A, 0x100, 0x100);
    return std::string((const char*)&p, sizeof(p));
  }();
  const std::string aarch64 = ElfHeader(kEtExec, A + 0x20, 1, 0x1800);
  const std::string x86 = WithMachine(aarch64, kEmX8664);
  struct Row {
    const char* name;
    std::vector<std::string> statements;
    const char* refusal;  // null: entered
  } rows[] = {
      {"x86-64 statement first, then aarch64", {x86, aarch64}, nullptr},
      {"aarch64 statement first", {aarch64, x86}, nullptr},
      {"only x86-64", {x86}, "couldn't find ELF header with aarch64 machine type"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetFake(kHostLinux);
    g_fake.map_ok = true;
    std::string image = "MZqFpD='\n'\n";
    for (const std::string& s : row.statements) image += Statement(s);
    image.resize(0x1800, '\n');
    image += phdrs;
    image.resize(0x2000, '\0');
    HostedOutcome o = HostedScan(image, 4096);
    if (row.refusal) {
      EXPECT_EQ(o.how, HostedOutcome::kReturned);
      EXPECT_EQ(o.message, row.refusal);
      continue;
    }
    ASSERT_EQ(o.how, HostedOutcome::kEntered) << g_fake.err;
    EXPECT_EQ(o.enter.entry, A + 0x20);
    EXPECT_EQ(o.enter.path, "/fake/prog");  // a program of ours: x2 = its path
  }
}

TEST(Aarch64Loader, RefusesAPlainX8664Program) {
  Arena arena;
  ResetFake(kHostLinux);
  std::string f = ElfFile(kEtExec, arena.base + 0x10,
                          {Load(kPfR | kPfX, 0, arena.base, 0x100, 0x100)});
  HostedOutcome o = HostedScan(WithMachine(f, kEmX8664), 4096);
  EXPECT_EQ(o.how, HostedOutcome::kReturned);
  EXPECT_EQ(o.message, "couldn't find ELF header with aarch64 machine type");
  EXPECT_TRUE(CallsOf(FakeSys::kPread).empty());
}

}  // namespace
