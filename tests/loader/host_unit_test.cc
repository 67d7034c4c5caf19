// Host recognition, the command-line forms and the start of a program on
// each of the five hosts, from synthetic argument blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dropmoat/version.h"
#include "loader/host.h"
#include "tests/loader/hosted_syscall.h"
#include "loader/sys.h"
#include "tests/loader/hosted_fixture.h"

namespace {

using Auxv = std::vector<std::pair<long, long>>;

struct HostCase {
  const char* name;
  int dl;
  bool in_rdi;  // the block's address is passed in rdi (FreeBSD)
  Auxv auxv;
  int os;
  long pagesz;
  bool preserve;
};

TEST(RecognizeHost, FromTheArgumentBlock) {
  const HostCase cases[] = {
      {"linux", 0, false, {{kAtPagesz, 4096}, {kAtFlags, 0}}, kHostLinux, 4096, false},
      {"linux big pages", 0, false, {{kAtPagesz, 16384}}, kHostLinux, 16384, false},
      {"no page size", 0, false, {{kAtFlags, 0}}, kHostLinux, 4096, false},
      {"page size 0", 0, false, {{kAtPagesz, 0}}, kHostLinux, 4096, false},
      {"later pair wins", 0, false, {{kAtPagesz, 8192}, {kAtPagesz, 65536}}, kHostLinux,
       65536, false},
      {"openbsd", 0, false, {}, kHostOpenbsd, 4096, false},
      {"netbsd", 0, false, {{kAtPagesz, 4096}, {2014, 0}}, kHostNetbsd, 4096, false},
      {"freebsd", 0, true, {{kAtPagesz, 4096}}, kHostFreebsd, 4096, false},
      {"freebsd stays with 2014", 0, true, {{2014, 0}}, kHostFreebsd, 4096, false},
      {"freebsd empty vector", 0, true, {}, kHostFreebsd, 4096, false},
      {"macos", 8, false, {{kAtPagesz, 16384}}, kHostMacos, 4096, false},
      {"macos low byte", 0x108, false, {}, kHostMacos, 4096, false},
      {"preserve argv0", 0, false, {{kAtFlags, 1}}, kHostLinux, 4096, true},
      {"other flag bits", 0, false, {{kAtFlags, 6}}, kHostLinux, 4096, false},
      {"flags overridden", 0, false, {{kAtFlags, 1}, {kAtFlags, 0}}, kHostLinux, 4096,
       false},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBlock b = MakeBlock({"zav", "prog"}, {"A=1", "B=2"}, c.auxv);
    // A different block at the stack pointer shows which one was taken.
    FakeBlock decoy = MakeBlock({"decoy"}, {}, {{kAtPagesz, 1 << 20}});
    long* sp = c.in_rdi ? decoy.words.data() : b.words.data();
    long di = c.in_rdi ? (long)b.words.data() : 0;
    HostFacts h;
    RecognizeHost(di, sp, c.dl, &h);
    EXPECT_EQ(h.os, c.os);
    EXPECT_EQ(h.block, b.words.data());
    EXPECT_EQ(h.auxv, b.words.data() + 1 + 2 + 1 + 2 + 1);
    EXPECT_EQ(h.pagesz, c.pagesz);
    EXPECT_EQ(h.preserve_argv0, c.preserve);
    if (c.os == kHostMacos) {
      EXPECT_EQ(*h.auxv, 0);
    }
  }
}

const char kUsage[] =
    "NAME\n\n  zav " DROPMOAT_VERSION ", the loader of zav images of format 1.10\n"
    "  Copyright 2026 the dropmoat authors\n"
    "  https://dropmoat.example.org/zav\n\nUSAGE\n\n"
    "  zav   PROG [ARGV1,ARGV2,...]\n  zav - PROG [ARGV0,ARGV1,...]\n\n";

struct UsageCase {
  std::vector<std::string> argv;
  int status;
  bool to_stdout;
  long at_flags = 0;
};

TEST(LoaderMain, UsageCases) {
  const UsageCase cases[] = {
      {{"zav"}, 1, false},        {{}, 1, false},
      {{"zav", "-h"}, 0, true},   {{"zav", "--help"}, 0, true},
      {{"zav", "-v"}, 1, false},  {{"zav", "-"}, 1, false},
      {{"zav", "--"}, 1, false},  {{"zav", "-help"}, 1, false},
      {{"zav", "-h", "x"}, 0, true},
      {{"zav", "--versio"}, 1, false}, {{"zav", "-version"}, 1, false},
      // The preserve flag needs the program's path after the loader.
      {{"zav"}, 1, false, 1},     {{}, 1, false, 1},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    ResetFake(kHostLinux);
    Auxv auxv = LinuxAuxv();
    if (c.at_flags) auxv.emplace_back(kAtFlags, c.at_flags);
    FakeBlock b = MakeBlock(c.argv, {"PATH=/bin"}, auxv);
    HostedOutcome o = HostedLoaderMain(0, b.words.data(), 0);
    ASSERT_EQ(o.how, HostedOutcome::kExited);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(c.to_stdout ? g_fake.out : g_fake.err, kUsage);
    EXPECT_EQ(c.to_stdout ? g_fake.err : g_fake.out, "");
    EXPECT_EQ(g_fake.calls.size(), 2u);  // one write, the exit
  }
}

// --version is the one other word the loader answers itself; near misses
// keep the usage on standard error (UsageCases).
TEST(LoaderMain, VersionOnStdout) {
  ResetFake(kHostLinux);
  FakeBlock b = MakeBlock({"zav", "--version"}, {"PATH=/bin"}, LinuxAuxv());
  HostedOutcome o = HostedLoaderMain(0, b.words.data(), 0);
  ASSERT_EQ(o.how, HostedOutcome::kExited);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(g_fake.out, "zav " DROPMOAT_VERSION "\n");
  EXPECT_EQ(g_fake.err, "");
  EXPECT_EQ(g_fake.calls.size(), 2u);  // one write, the exit
}

// A one-segment program inside the arena, so the fake can "map" it.
std::string ArenaProgram(const Arena& arena) {
  return MarkedElfFile(kEtExec, arena.base + 0x100,
                       {Load(kPfR | kPfX, 0, arena.base, 0x200, 0x200)});
}

struct FormCase {
  const char* name;
  std::vector<std::string> argv;
  Auxv extra_auxv;
  std::vector<std::string> env;
  const char* opened;  // the path opened and handed over in rdx
  std::vector<std::string> program_argv;
  std::vector<std::string> accessed;
};

TEST(LoaderMain, FormsChooseProgramAndArgv) {
  const FormCase cases[] = {
      {"ordinary, searched", {"zav", "prog", "A", "B"}, {}, {"PATH=/usr/bin"},
       "/usr/bin/prog", {"prog", "A", "B"}, {"/usr/bin/prog"}},
      {"ordinary, default list", {"zav", "prog"}, {}, {"HOME=/"}, "/usr/bin/prog", {"prog"},
       {"/bin/prog", "/usr/local/bin/prog", "/usr/bin/prog"}},
      {"ordinary with slash", {"zav", "./dir/prog", "x"}, {}, {}, "./dir/prog",
       {"./dir/prog", "x"}, {}},
      {"hyphen, no args", {"zav", "-", "prog"}, {}, {}, "prog", {}, {}},
      {"hyphen, argv0", {"zav", "-", "prog", "NAME", "A"}, {}, {}, "prog", {"NAME", "A"}, {}},
      {"hyphen, dash name", {"zav", "-", "-h", "x"}, {}, {}, "-h", {"x"}, {}},
      {"preserve argv0", {"zav", "/abs/prog", "name0", "x"}, {{kAtFlags, 1}}, {},
       "/abs/prog", {"name0", "x"}, {}},
      // A program invoked with an empty argv keeps it empty.
      {"preserve argv0, empty argv", {"zav", "/usr/bin/prog"}, {{kAtFlags, 1}}, {},
       "/usr/bin/prog", {}, {}},
      {"preserve argv0, bare name not searched", {"zav", "prog"}, {{kAtFlags, 1}},
       {"PATH=/usr/bin"}, "prog", {}, {}},
      {"preserve beats hyphen", {"zav", "-", "prog"}, {{kAtFlags, 3}}, {}, "-", {"prog"}, {}},
  };
  Arena arena;
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake(kHostLinux);
    g_fake.map_ok = true;
    g_fake.files[c.opened] = ArenaProgram(arena);
    g_fake.executables = {"/usr/bin/prog"};
    Auxv auxv = LinuxAuxv();
    auxv.insert(auxv.end(), c.extra_auxv.begin(), c.extra_auxv.end());
    FakeBlock b = MakeBlock(c.argv, c.env, auxv);
    HostedOutcome o = HostedLoaderMain(0, b.words.data(), 0);
    ASSERT_EQ(o.how, HostedOutcome::kEntered) << g_fake.err;
    EXPECT_EQ(o.enter.path, c.opened);
    EXPECT_EQ(o.enter.argc, (long)c.program_argv.size());
    EXPECT_EQ(o.enter.argv, c.program_argv);
    EXPECT_EQ(o.enter.envp, c.env);
    std::vector<std::string> accessed;
    for (const FakeCall& a : CallsOf(FakeSys::kAccess)) accessed.push_back(a.text);
    EXPECT_EQ(accessed, c.accessed);
    // The kernel's block now reads as the program's from the start word on.
    long start = (long)c.argv.size() - (long)c.program_argv.size();
    EXPECT_EQ(b.words[start], (long)c.program_argv.size());
  }
}

TEST(LoaderMain, FailuresBeforeTheFileIsChecked) {
  struct Case {
    std::vector<std::string> argv;
    std::string file;  // contents of /d/f, absent when empty
    std::deque<long> pread;
    const char* line;
  } cases[] = {
      {{"zav", "nosuch"}, "", {}, "zav error: nosuch: not found (maybe chmod +x or ./ needed)\n"},
      {{"zav", ""}, "", {}, "zav error: : not found (maybe chmod +x or ./ needed)\n"},
      {{"zav", "-", ""}, "", {}, "zav error: : not found (maybe chmod +x or ./ needed)\n"},
      {{"zav", "/d/missing"}, "", {}, "zav error: /d/missing: open failed w/ errno 2\n"},
      {{"zav", "/d/f"}, std::string(63, 'x'), {}, "zav error: /d/f: too small\n"},
      {{"zav", "/d/f"}, std::string(64, 'x'), {-5}, "zav error: /d/f: read failed w/ errno 5\n"},
      {{"zav", "/d/f"}, std::string(64, 'x'), {}, "zav error: /d/f: didn't embed ELF magic\n"},
      {{"zav", "/d/f"}, "MZqFpD='" + std::string(56, 'x'), {},
       "zav error: /d/f: didn't embed ELF magic\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ResetFake(kHostLinux);
    if (!c.file.empty()) g_fake.files["/d/f"] = c.file;
    if (!c.pread.empty()) g_fake.results[FakeSys::kPread] = c.pread;
    FakeBlock b = MakeBlock(c.argv, {"PATH=/usr/bin"}, LinuxAuxv());
    HostedOutcome o = HostedLoaderMain(0, b.words.data(), 0);
    ASSERT_EQ(o.how, HostedOutcome::kExited);
    EXPECT_EQ(o.status, 127);
    EXPECT_EQ(g_fake.err, c.line);
  }
}

// The same program started on every host: the host's numbers, the
// hand-off registers, the auxiliary vector edits and OpenBSD's msyscall.
TEST(LoaderMain, StartsAProgramOnEveryHost) {
  // The head, the table, the byte the segment ends on, the mapping.
  const std::vector<FakeSys> kCalls = {FakeSys::kOpen,  FakeSys::kPread, FakeSys::kPread,
                                       FakeSys::kPread, FakeSys::kMmap,  FakeSys::kClose};
  struct Case {
    const char* name;
    int os;
    int dl;
    bool in_rdi;
    Auxv auxv;
    std::vector<FakeSys> calls;
  } cases[] = {
      {"linux", kHostLinux, 0, false, LinuxAuxv(), kCalls},
      {"freebsd", kHostFreebsd, 0, true, LinuxAuxv(), kCalls},
      {"netbsd", kHostNetbsd, 0, false,
       {{kAtPagesz, 4096}, {2014, 1}, {kAtPhdr, 1}, {kAtPhnum, 0}}, kCalls},
      {"openbsd", kHostOpenbsd, 0, false, {},
       {FakeSys::kOpen, FakeSys::kPread, FakeSys::kPread, FakeSys::kPread, FakeSys::kMmap,
        FakeSys::kClose, FakeSys::kMsyscall}},
      {"macos", kHostMacos, 8, false, {{kAtPhdr, 1}, {kAtPagesz, 4096}}, kCalls},
  };
  Arena arena;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake(c.os);
    g_fake.map_ok = true;
    g_fake.files["/p"] = MarkedElfFile(kEtExec, arena.base + 0x1100,
                                       {Other(6), Load(kPfR | kPfX, 0x1000, arena.base + 0x1000,
                                                       0x800, 0x800), Other(0x6474e551)});
    FakeBlock b = MakeBlock({"zav", "/p", "arg"}, {"PATH=/bin"}, c.auxv);
    FakeBlock decoy = MakeBlock({}, {}, {});
    long* sp = c.in_rdi ? decoy.words.data() : b.words.data();
    long di = c.in_rdi ? (long)b.words.data() : 0;
    HostedOutcome o = HostedLoaderMain(di, sp, c.dl);
    ASSERT_EQ(o.how, HostedOutcome::kEntered) << g_fake.err;
    EXPECT_EQ(CallKinds(), c.calls);
    const FakeEnter& e = o.enter;
    EXPECT_EQ(e.os, c.os);
    EXPECT_EQ(e.entry, arena.base + 0x1100);
    EXPECT_EQ(e.path, "/p");
    EXPECT_EQ((uintptr_t)e.sp % 16, 0u);
    EXPECT_EQ(e.di, c.os == kHostFreebsd ? (long)e.sp : 0);
    EXPECT_EQ(e.argv, (std::vector<std::string>{"/p", "arg"}));
    // The new block lies below the kernel's, on the loader's stack.
    EXPECT_NE(e.sp, b.words.data() + 1);
    if (c.os == kHostOpenbsd || c.os == kHostMacos) {
      EXPECT_TRUE(e.auxv.empty());
    } else {
      ASSERT_FALSE(e.phdrs.empty());
      EXPECT_EQ(e.phdrs.size(), 4u);
      EXPECT_EQ(e.phdrs[1].p_vaddr, arena.base + 0x1000);
    }
    if (c.os == kHostOpenbsd) {
      const FakeCall m = CallsOf(FakeSys::kMsyscall).at(0);
      EXPECT_EQ(m.a[0], (long)(arena.base + 0x1000));
      EXPECT_EQ(m.a[1], 0x800);
    }
    const FakeCall mm = CallsOf(FakeSys::kMmap).at(0);
    EXPECT_EQ(mm.a[0], (long)(arena.base + 0x1000));
    EXPECT_EQ(mm.a[1], 0x800);
    EXPECT_EQ(mm.a[2], kProtRead | kProtExec);
    EXPECT_EQ(mm.a[3], 0x12);
    EXPECT_EQ(mm.a[5], 0x1000);
  }
}

// The auxiliary vector is copied with the block, edited there, and its
// other entries keep the loader's values.
TEST(LoaderMain, AuxvEditsInTheProgramsCopy) {
  Arena arena;
  ResetFake(kHostLinux);
  g_fake.map_ok = true;
  g_fake.files["/p"] = ElfFile(kEtExec, arena.base + 0x100,
                               {Load(kPfR | kPfX, 0, arena.base, 0x200, 0x200), Other(7)});
  FakeBlock b = MakeBlock({"zav", "/p"}, {}, LinuxAuxv());
  std::vector<long> before = b.words;
  HostedOutcome o = HostedLoaderMain(0, b.words.data(), 0);
  ASSERT_EQ(o.how, HostedOutcome::kEntered) << g_fake.err;
  Auxv want = LinuxAuxv();
  want[0].second = o.enter.auxv[0].second;
  want[1].second = 56;
  want[2].second = 2;
  EXPECT_EQ(o.enter.auxv, want);
  EXPECT_NE(o.enter.auxv[0].second, 0x7f000040);
  // The kernel's own vector is untouched.
  EXPECT_TRUE(std::equal(before.begin() + 5, before.end(), b.words.begin() + 5));
}

}  // namespace
