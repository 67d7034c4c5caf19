// TryElf and Spawn: every rejection with its kind, the tidying of program
// headers, and the system calls that map a program on each host.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "loader/hosted_syscall.h"
#include "loader/sys.h"
#include "loader/tryelf.h"
#include "tests/loader/hosted_fixture.h"

namespace {

// Builds ELF files in memory, runs the loader on them through HostedScan and compares the outcome
// with the calls that g_fake recorded. A run ends in one of three ways: a message is returned, so
// that a scan could go on; an error line is written and the loader exits with 127; or the program
// is entered. Tests call ResetFake first, script results or set map_ok next, and scan last,
// because the reset clears what was scripted. Where mappings are to succeed, segments are placed
// in an Arena, real memory whose bytes show what the loader wiped.
constexpr uint32_t kRX = kPfR | kPfX;
constexpr uint32_t kRW = kPfR | kPfW;
constexpr uint64_t kText = 0x400000;

// The default entry lies 0x10 bytes into a segment at kText, so a file with an executable segment
// there passes the entry check unless a case passes another address.
std::string Exec(const std::vector<ElfPhdr>& phdrs, uint64_t entry = kText + 0x10) {
  return ElfFile(kEtExec, entry, phdrs);
}

// Works on its own copy, so the caller's file stays whole. The range at to at + n has to lie
// inside the file; nothing here extends it. Offsets used below are those of the ELF64 header: 4
// class, 16 type, 18 machine, 32 table offset, 54 entry size, 56 entry count.
std::string Patched(std::string f, size_t at, const void* bytes, size_t n) {
  memcpy(&f[at], bytes, n);
  return f;
}

// Exactly one of returned and fatal is set in a case, and the loop picks its checks by which one
// it is.
struct RejectCase {
  const char* name;
  // A function rather than a string, so a file is built only when its case runs.
  std::function<std::string()> file;
  // Handed to the loader as the page size; 0 has to behave like 4096.
  long pagesz;
  const char* returned;  // a message TryElf gives back
  const char* fatal;     // or the reason of the error line
  // Runs after ResetFake and before the scan. With the default the fake's mmap fails with errno
  // 12, so a case that expects "prog mmap failed w/ errno 12" shows that its file passed every
  // check made before mapping.
  std::function<void()> setup = [] {};
};

// Points at a local of the test below, so it is valid only while that test runs. The setup
// functions capture nothing and reach the arena through it.
Arena* g_arena;  // for the cases that map "successfully"

TEST(TryElf, EveryRejectionWithItsKind) {
  Arena arena;
  g_arena = &arena;
  const ElfPhdr text = Load(kRX, 0, kText, 0x100, 0x100);
  // Named after their values, not their widths: both are 16 bits wide because they overwrite
  // two-byte header fields.
  const uint16_t u32 = 32, u19 = 19;
  // Neighbouring cases mark both sides of a limit. Offset 0x1000 and address 0x401000 agree modulo
  // 16 KiB, while 0x1000 and 0x402000 differ modulo 64 KiB. The loader takes up 0x7f000000 up to
  // 0x7f003000: a segment of 0x2000 bytes at 0x7effe000 ends exactly at its start and is accepted,
  // as is one that begins at 0x7f003000.
  const RejectCase cases[] = {
      {"page size not a power of two, before the magic", [] { return std::string(64, 'x'); },
       12288, nullptr, "AT_PAGESZ isn't two power"},
      {"16 KiB pages are fine", [] { return std::string(64, 'x'); }, 16384,
       "didn't embed ELF magic", nullptr},
      {"page size 0 is 4096", [&] { return Exec({text}); }, 0, nullptr,
       "prog mmap failed w/ errno 12"},
      {"32-bit", [&] { return Patched(Exec({text}), 4, "\1", 1); }, 4096,
       "32-bit ELF isn't supported", nullptr},
      {"ET_REL", [&] { return Patched(Exec({text}), 16, "\1", 1); }, 4096,
       "ELF not ET_EXEC or ET_DYN", nullptr},
      {"aarch64", [&] { return Patched(Exec({text}), 18, "\267", 1); }, 4096,
       "couldn't find ELF header with x86-64 machine type", nullptr},
      {"e_phentsize", [&] { return Patched(Exec({text}), 54, &u32, 2); }, 4096, nullptr,
       "e_phentsize is wrong"},
      {"19 headers", [&] { return Patched(Exec({text}), 56, &u19, 2); }, 4096, nullptr,
       "too many ELF program headers"},
      {"18 headers are read",
       [&] {
         // 17 other headers and the text make 18, the largest table accepted. The text stands
         // last, so the run reaches mmap only if the final entry is read too.
         std::vector<ElfPhdr> p(17, Other(4));
         p.push_back(text);
         return Exec(p);
       },
       4096, nullptr, "prog mmap failed w/ errno 12"},
      {"no headers", [&] { return Exec({}); }, 4096, nullptr,
       "ELF entrypoint not found in PT_LOAD with PF_X"},
      {"no headers at an offset no read accepts",
       [&] {
         // Negative as a signed file offset. With no headers there is nothing to read, so the
         // offset must not matter and the entry check is what fails.
         uint64_t off = 1ull << 63;
         return Patched(Exec({}), 32, &off, 8);
       },
       4096, nullptr, "ELF entrypoint not found in PT_LOAD with PF_X"},
      {"read fails", [&] { return Exec({text}); }, 4096, "failed to read ELF program headers",
       nullptr, [] { g_fake.results[FakeSys::kPread] = {-5}; }},
      {"table beyond the end",
       [&] {
         // 1 MiB, far past the end of this small file, so the read comes up short. That is a
         // returned message, not a fatal one.
         uint64_t off = 1 << 20;
         return Patched(Exec({text}), 32, &off, 8);
       },
       4096, "truncated read of ELF program headers", nullptr},
      {"table cut by the end", [&] { return Exec({text}).substr(0, 100); }, 4096,
       "truncated read of ELF program headers", nullptr},
      {"interpreter", [&] { return Exec({Other(6), Other(3), text}); }, 4096,
       "ELF has PT_INTERP which isn't supported", nullptr},
      {"dynamic first decides", [&] { return Exec({Other(2), Other(3), text}); }, 4096,
       "ELF has PT_DYNAMIC which isn't supported", nullptr},
      {"filesz above memsz", [&] { return Exec({Load(kRX, 0, kText, 0x200, 0x100)}); }, 4096,
       nullptr, "ELF p_filesz exceeds p_memsz"},
      {"empty load dropped before that check",
       [&] { return Exec({Load(kRW, 0x1000, 0x600000, 100, 0), text}); }, 4096, nullptr,
       "prog mmap failed w/ errno 12"},
      {"incongruent", [&] { return Exec({Load(kRX, 0x10, kText, 0x100, 0x100)}); }, 4096,
       nullptr, "ELF p_vaddr incongruent w/ p_offset modulo AT_PAGESZ"},
      {"incongruent at 16 KiB", [&] { return Exec({Load(kRX, 0x1000, kText + 0x1000, 1, 1)},
                                                  kText + 0x1000); },
       16384, nullptr, "prog mmap failed w/ errno 12"},
      {"incongruent at 64 KiB", [&] { return Exec({Load(kRX, 0x1000, kText + 0x2000, 1, 1)},
                                                  kText + 0x2000); },
       65536, nullptr, "ELF p_vaddr incongruent w/ p_offset modulo AT_PAGESZ"},
      {"vaddr + memsz wraps",
       [&] { return Exec({Load(kRX, 0, 0xfffffffffffff000, 0, 0x1000)}); }, 4096, nullptr,
       "ELF p_vaddr + p_memsz overflow"},
      {"vaddr + memsz wraps when rounded",
       [&] { return Exec({Load(kRX, 0, 0xfffffffffffff000, 0, 0xfff)}); }, 4096, nullptr,
       "ELF p_vaddr + p_memsz overflow"},
      {"offset + filesz wraps",
       [&] { return Exec({Load(kRX, 0xfffffffffffff000, kText, 0x1000, 0x1000)}); }, 4096,
       nullptr, "ELF p_offset + p_filesz overflow"},
      {"inside the loader", [&] { return Exec({Load(kRX, 0, 0x7f001000, 1, 1)}, 0x7f001000); },
       4096, nullptr, "ELF segments overlap your ZAV loader"},
      {"in the loader's last page",
       [&] { return Exec({Load(kRX, 0, 0x7f002000, 1, 1)}, 0x7f002000); }, 4096, nullptr,
       "ELF segments overlap your ZAV loader"},
      {"ending at the loader",
       [&] { return Exec({Load(kRX, 0, 0x7effe000, 0x2000, 0x2000)}, 0x7effe000); }, 4096,
       nullptr, "prog mmap failed w/ errno 12"},
      {"above the loader's last page",
       [&] { return Exec({Load(kRX, 0, 0x7f003000, 1, 1)}, 0x7f003000); }, 4096, nullptr,
       "prog mmap failed w/ errno 12"},
      {"overlapping segments, different flags",
       [&] { return Exec({Load(kPfR, 0, kText, 0x10, 0x10), Load(kRX, 0x100, kText + 0x100,
                                                                  0x100, 0x100)},
                         kText + 0x100); },
       4096, nullptr, "ELF segments overlap each others virtual memory"},
      {"overlap further apart in the table",
       [&] { return Exec({text, Other(4), Load(kRW, 0x3000, 0x600000, 1, 1),
                          Load(kRW, 0, kText + 0x80, 1, 1)}); },
       4096, nullptr, "ELF segments overlap each others virtual memory"},
      {"entry in a segment without PF_X",
       [&] { return Exec({Load(kPfR, 0, kText, 0x100, 0x100)}); }, 4096, nullptr,
       "ELF entrypoint not found in PT_LOAD with PF_X"},
      {"entry at the end of the segment", [&] { return Exec({text}, kText + 0x100); }, 4096,
       nullptr, "ELF entrypoint not found in PT_LOAD with PF_X"},
      {"entry compared before the base",
       [&] { return ElfFile(kEtDyn, 0x10, {Load(kRX, 0, 0, 0x100, 0x100)}); }, 4096, nullptr,
       "pie mmap failed w/ errno 12"},
      {"reservation not page aligned",
       [&] { return ElfFile(kEtDyn, 0x10, {Load(kRX, 0, 0, 0x100, 0x100)}); }, 4096, nullptr,
       "OS mmap incongruent w/ AT_PAGESZ",
       [] {
         g_fake.map_ok = true;
         // Half a 4096-byte page off, so the reservation succeeds but its address cannot serve as
         // a base.
         g_fake.reservation_base = g_arena->base + 0x800;
       }},
      {"mprotect fails",
       [&] { return ElfFile(kEtDyn, 0x10, {Load(kRX, 0, 0, 0x100, 0x200)}); }, 4096, nullptr,
       "prog mprotect failed w/ errno 1",
       [] {
         g_fake.map_ok = true;
         g_fake.reservation_base = g_arena->base;
         // The segment has 0x100 file bytes and 0x200 in memory and isn't writable, so its page is
         // mapped writable, wiped and then protected again. That last step is the one that gets
         // -1, reported as errno 1.
         g_fake.results[FakeSys::kMprotect] = {-1};
       }},
      {"extra bss fails",
       [&] { return ElfFile(kEtDyn, 0x10, {Load(kRX | kPfW, 0, 0, 0x100, 0x3000)}); }, 4096,
       nullptr, "extra bss mmap failed w/ errno 12",
       [] {
         g_fake.map_ok = true;
         // Results are used up in call order: the reservation, the file mapping (the same address,
         // as the segment starts at 0), then the anonymous pages for the bss past 0x1000, which
         // fail.
         g_fake.results[FakeSys::kMmap] = {(long)g_arena->base, (long)g_arena->base, -12};
       }},
      {"bss fails",
       [&] { return ElfFile(kEtDyn, 0x10, {Load(kRX, 0, 0, 0, 0x3000)}); }, 4096, nullptr,
       "bss mmap failed w/ errno 22",
       [] { g_fake.results[FakeSys::kMmap] = {(long)g_arena->base, -22}; }},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake(kHostLinux);
    c.setup();
    HostedOutcome o = HostedScan(c.file(), c.pagesz);
    // A returned message must leave how at kReturned with no exit; a fatal one must have exited
    // with 127 and written the whole error line.
    if (c.returned) {
      EXPECT_EQ(o.how, HostedOutcome::kReturned) << g_fake.err;
      EXPECT_EQ(o.message, c.returned);
    } else {
      ASSERT_EQ(o.how, HostedOutcome::kExited) << o.message;
      EXPECT_EQ(o.status, 127);
      EXPECT_EQ(g_fake.err, std::string("zav error: /fake/prog: ") + c.fatal + "\n");
    }
  }
}

// A returned rejection leaves the header, the block and its vector as they
// were, so the next candidate starts from the same state.
TEST(TryElf, ReturnedRejectionChangesNothingTheCallerKeeps) {
  for (uint32_t late : {3u, 2u}) {  // PT_INTERP, PT_DYNAMIC after loads to drop and merge
    SCOPED_TRACE(late);
    ResetFake(kHostLinux);
    // The empty load could be dropped and the third header merged into the first. The header that
    // causes the rejection comes last, so tidying done too early would show in the comparisons
    // below.
    std::string file = Exec({Load(kRX, 0, kText, 0x100, 0x100), Load(kRW, 0, 0x600000, 0, 0),
                             Load(kRX, 0x100, kText + 0x100, 8, 8), Other(late)});
    g_fake.open_files = {file};
    ElfEhdrBuf eb;
    // The filler makes a write past the 64 header bytes visible too, since the whole buffer is
    // compared.
    memset(eb.buf, 0x5a, sizeof(eb.buf));
    memcpy(eb.buf, file.data(), 64);
    std::string before(eb.buf, sizeof(eb.buf));
    FakeBlock b = MakeBlock({"p"}, {"A=1"}, LinuxAuxv());
    std::vector<long> words = b.words;
    ElfPhdrBuf ph;
    // Word 5 is where the auxiliary vector starts: argc, one argument, its null, one variable and
    // its null come before it.
    const char* why = TryElf(&ph, &eb, 64, "/p", 3, b.words.data(), b.words.data() + 5, 4096,
                             kHostLinux);
    EXPECT_STREQ(why, late == 3 ? "ELF has PT_INTERP which isn't supported"
                                : "ELF has PT_DYNAMIC which isn't supported");
    EXPECT_EQ(std::string(eb.buf, sizeof(eb.buf)), before);
    EXPECT_EQ(b.words, words);
  }
}

// One mapped program in the arena; returns what it was entered with.
FakeEnter Start(const std::string& file, int os = kHostLinux, long pagesz = 4096) {
  HostedOutcome o = HostedScan(file, pagesz);
  EXPECT_EQ(o.how, HostedOutcome::kEntered) << o.message << g_fake.err;
  (void)os;
  return o.enter;
}

// Fixed programs name arena addresses themselves; position-independent ones get there through
// reservation_base. Bytes of the arena that the loader doesn't write are expected to read 0xaa, so
// a zero marks a wipe.
struct MapTest : testing::Test {
  void SetUp() override {
    ResetFake(kHostLinux);
    g_fake.map_ok = true;
    g_fake.reservation_base = arena.base;
  }
  uint8_t At(uintptr_t off) { return *(uint8_t*)(arena.base + off); }
  Arena arena;
};

TEST_F(MapTest, ReadOnlyBssInTheLastFilePageIsWipedThenProtected) {
  uintptr_t A = arena.base;
  // The second segment's file bytes end at 0x1234 and its memory at 0x1800, both in the page at
  // 0x1000. The bss therefore needs no anonymous mapping, and two mmap calls are enough.
  FakeEnter e = Start(Exec({Load(kRX, 0, A, 0x100, 0x100), Load(kPfR, 0x1000, A + 0x1000,
                                                                  0x234, 0x800)},
                           A + 0x10));
  std::vector<FakeCall> maps = CallsOf(FakeSys::kMmap);
  ASSERT_EQ(maps.size(), 2u);
  // Writable although the segment is read-only: the wipe writes into this page and would fault
  // otherwise. The length is the file size, not the memory size.
  const long want[] = {(long)(A + 0x1000), 0x234, kProtRead | kProtWrite, 0x12, 3, 0x1000};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(maps[1].a[i], want[i]) << i;
  std::vector<FakeCall> prot = CallsOf(FakeSys::kMprotect);
  ASSERT_EQ(prot.size(), 1u);
  // Takes the write permission away again over the same range that was mapped.
  EXPECT_EQ(prot[0].a[0], (long)(A + 0x1000));
  EXPECT_EQ(prot[0].a[1], 0x234);
  EXPECT_EQ(prot[0].a[2], kProtRead);
  // Exactly the bss bytes of that page are zero.
  EXPECT_EQ(At(0x1233), 0xaa);
  for (uintptr_t i = 0x1234; i < 0x1800; ++i) ASSERT_EQ(At(i), 0) << std::hex << i;
  EXPECT_EQ(At(0x1800), 0xaa);
  EXPECT_EQ(e.entry, A + 0x10);
}

TEST_F(MapTest, LargeBssGetsAnonymousPagesOnEveryHost) {
  uintptr_t A = arena.base;
  for (int os : {kHostLinux, kHostFreebsd, kHostOpenbsd, kHostNetbsd, kHostMacos}) {
    SCOPED_TRACE(os);
    ResetFake(os);
    g_fake.map_ok = true;
    // The previous host's run left zeros in the page, which would satisfy the wipe check below
    // even if this run wiped nothing.
    memset((void*)A, 0xaa, 0x10000);
    Start(Exec({Load(kRX, 0, A, 0x100, 0x100),
                Load(kRW, 0x1000, A + 0x1000, 0x234, 0x234 + 0x3000)}, A + 0x10));
    std::vector<FakeCall> maps = CallsOf(FakeSys::kMmap);
    ASSERT_EQ(maps.size(), 3u);
    long anon = os == kHostLinux ? 0x32 : 0x1012;
    // File bytes end at 0x1234, so their last page ends at 0x2000 and anonymous memory starts
    // there. The segment ends at 0x1234 + 0x3000 = 0x4234, which leaves 0x2234 bytes.
    const long want[] = {(long)(A + 0x2000), 0x2234, kProtRead | kProtWrite, anon, -1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(maps[2].a[i], want[i]) << i;
    EXPECT_TRUE(CallsOf(FakeSys::kMprotect).empty());  // already writable
    // The wipe goes on to the end of the file page, since the bss continues past it.
    for (uintptr_t i = 0x1234; i < 0x2000; ++i) ASSERT_EQ(At(i), 0) << std::hex << i;
    EXPECT_EQ(At(0x2000), 0xaa);  // the fake maps nothing there
  }
}

TEST_F(MapTest, PureBssAndFileBytesWithoutBss) {
  uintptr_t A = arena.base;
  Start(Exec({Load(kRX, 0, A, 0x100, 0x100), Load(kRW, 0x10, A + 0x5010, 0, 0x100)}, A + 0x10));
  std::vector<FakeCall> maps = CallsOf(FakeSys::kMmap);
  ASSERT_EQ(maps.size(), 2u);
  // With no file bytes there is one anonymous mapping. Its start is rounded down from 0x5010 to
  // the page at 0x5000, and the length grows by the same 0x10, from 0x100 to 0x110.
  const long want[] = {(long)(A + 0x5000), 0x110, kProtRead | kProtWrite, 0x32, -1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(maps[1].a[i], want[i]) << i;
  // No bss, no wipe: the bytes after the file part stay as mapped.
  EXPECT_EQ(At(0x100), 0xaa);
}

TEST_F(MapTest, PositionIndependentProgramKeepsItsSegmentDistances) {
  for (int os : {kHostLinux, kHostNetbsd}) {
    SCOPED_TRACE(os);
    ResetFake(os);
    g_fake.map_ok = true;
    g_fake.reservation_base = arena.base;
    FakeEnter e = Start(ElfFile(kEtDyn, 0x40, {Load(kRX, 0, 0, 0x200, 0x200),
                                               Load(kRW, 0x1000, 0x10000, 0x80, 0x100)}));
    std::vector<FakeCall> maps = CallsOf(FakeSys::kMmap);
    ASSERT_EQ(maps.size(), 3u);
    // One reservation spans from address 0 to the end of the last segment, 0x10000 + 0x100. It has
    // no access rights; the segments are then mapped over it at base + p_vaddr, which keeps their
    // distances.
    const long reserve[] = {0, 0x10100, 0, os == kHostLinux ? 0x4022 : 0x1002, -1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(maps[0].a[i], reserve[i]) << i;
    EXPECT_EQ(maps[1].a[0], (long)arena.base);
    EXPECT_EQ(maps[2].a[0], (long)arena.base + 0x10000);
    EXPECT_EQ(maps[2].a[5], 0x1000);
    EXPECT_EQ(e.entry, arena.base + 0x40);
    // AT_PHDR names the table as written, not moved by the base.
    ASSERT_EQ(e.phdrs.size(), 2u);
    EXPECT_EQ(e.phdrs[1].p_vaddr, 0x10000u);
  }
}

TEST_F(MapTest, OpenbsdRegistersTheLastExecutableSegment) {
  ResetFake(kHostOpenbsd);
  g_fake.map_ok = true;
  g_fake.reservation_base = arena.base;
  // Two segments are executable, and the entry lies in the first. The registered one is still the
  // last, at 0x4000, with its file size of 0x300 rather than the 0x400 it takes in memory.
  Start(ElfFile(kEtDyn, 0x1040, {Load(kRX, 0x1000, 0x1000, 0x200, 0x200),
                                 Load(kRW, 0x2000, 0x2000, 8, 8),
                                 Load(kRX, 0x3000, 0x4000, 0x300, 0x400)}));
  std::vector<FakeCall> ms = CallsOf(FakeSys::kMsyscall);
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].a[0], (long)arena.base + 0x4000);
  EXPECT_EQ(ms[0].a[1], 0x300);
  // The close comes first, then msyscall, then nothing but the jump.
  std::vector<FakeSys> kinds = CallKinds();
  // Guards the index below, which would wrap around for a shorter list.
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[kinds.size() - 2], FakeSys::kClose);
  EXPECT_EQ(kinds.back(), FakeSys::kMsyscall);
}

// The sizes are those the first header has after merging: from its own start to the end of the
// last segment merged into it.
struct MergeCase {
  const char* name;
  std::vector<ElfPhdr> phdrs;
  size_t maps;           // mappings made
  size_t phnum;          // headers left for AT_PHNUM
  uint64_t first_filesz, first_memsz;
};

TEST_F(MapTest, DropsEmptyLoadsAndMergesNeighbours) {
  uintptr_t A = arena.base;
  // Two loads merge when their R, W and X bits agree, the second starts no later than the page
  // after the first one's end, and file and memory distances are equal. In "next page" the first
  // ends at 0x800, its page at 0x1000, just where the second begins: 0x1000 + 0x10 gives file size
  // 0x1010, and 0x1000 + 0x20 gives memory size 0x1020. In "a page apart" the second begins at
  // 0x2000, so both stay.
  const MergeCase cases[] = {
      {"same page", {Load(kRX, 0, A, 0x1100, 0x1100), Load(kRX, 0x1200, A + 0x1200, 0x100,
                                                             0x100)},
       1, 1, 0x1300, 0x1300},
      {"next page", {Load(kRX, 0, A, 0x800, 0x800), Load(kRX, 0x1000, A + 0x1000, 0x10, 0x20)},
       1, 1, 0x1010, 0x1020},
      {"a page apart", {Load(kRX, 0, A, 0x800, 0x800), Load(kRX, 0x2000, A + 0x2000, 8, 8)}, 2,
       2, 0x800, 0x800},
      {"file apart, memory near",
       {Load(kRX, 0, A, 0x800, 0x800), Load(kRX, 0x3000, A + 0x1000, 8, 8)}, 2, 2, 0x800,
       0x800},
      // Only the R, W and X bits of p_flags are compared.
      {"empty load between", {Load(kRX, 0, A, 0x800, 0x800), Load(kRW, 0x5000, A + 0x9000, 9, 0),
                              Load(kRX | 8, 0x900, A + 0x900, 8, 8)},
       1, 1, 0x908, 0x908},
      {"empty load, then merge of three",
       {Load(kRX, 0, A, 0x800, 0x800), Load(kRW, 0x5000, A + 0x9000, 9, 0),
        Load(kRX | 8, 0x900, A + 0x900, 8, 8), Load(kRX, 0x1000, A + 0x1000, 8, 8), Other(7)},
       1, 2, 0x1008, 0x1008},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake(kHostLinux);
    g_fake.map_ok = true;
    FakeEnter e = Start(Exec(c.phdrs, A + 0x10));
    EXPECT_EQ(CallsOf(FakeSys::kMmap).size(), c.maps);
    // Headers that aren't loads count as well: in the last case three loads become one and
    // Other(7) stays, which gives two headers but one mapping.
    ASSERT_EQ(e.phdrs.size(), c.phnum);
    EXPECT_EQ(e.phdrs[0].p_filesz, c.first_filesz);
    EXPECT_EQ(e.phdrs[0].p_memsz, c.first_memsz);
    for (auto [type, value] : e.auxv) {
      // The count has to be the one after tidying, or the program would walk past the end of the
      // shortened table.
      if (type == kAtPhnum) {
        EXPECT_EQ(value, (long)c.phnum);
      }
      if (type == kAtPhent) {
        EXPECT_EQ(value, 56);
      }
    }
  }
}

// A file that ends before its segments' file bytes do is refused before
// anything is mapped, after one read of the byte the furthest segment ends
// on: a mapped page wholly past the end of the file would raise SIGBUS at
// the bss wipe or in the program. On every host.
TEST(Spawn, RefusesAFileCutShortOfItsSegments) {
  Arena arena;
  const uintptr_t A = arena.base;
  // Text in the first page, data ending at 0x2234 with bss to 0x4000.
  const std::string whole = ElfFile(kEtExec, A + 0x10, {Load(kPfR | kPfX, 0, A, 0x200, 0x200),
                                                        Load(kPfR | kPfW, 0x1000, A + 0x1000,
                                                             0x1234, 0x3000)});
  // 0x1000 + 0x1234. The cuts and the offset 0x2233 below rest on this size.
  ASSERT_EQ(whole.size(), 0x2234u);
  // One byte short is enough to be refused, and so is a cut on a page boundary. Even the shortest
  // file keeps the header and both table entries (64 + 2 * 56 = 176 bytes), so the table read
  // succeeds and the failure comes from the second read.
  const struct {
    size_t size;
    bool starts;
  } cuts[] = {{0x2234, true}, {0x2233, false}, {0x2001, false}, {0x2000, false},
              {0x1000, false}, {0x201, false}, {0x200, false}};
  for (int os : {kHostLinux, kHostFreebsd, kHostOpenbsd, kHostNetbsd, kHostMacos}) {
    for (const auto& cut : cuts) {
      SCOPED_TRACE(std::to_string(cut.size) + " bytes on host " + std::to_string(os));
      ResetFake(os);
      g_fake.map_ok = true;
      HostedOutcome o = HostedScan(whole.substr(0, cut.size), 4096);
      std::vector<FakeCall> reads = CallsOf(FakeSys::kPread);
      ASSERT_EQ(reads.size(), 2u);  // the table, then the last byte
      EXPECT_EQ(reads[1].a[2], 1);
      // The last file byte of the segment that reaches furthest, 0x2234 - 1. The bss up to 0x4000
      // has no bytes in the file and doesn't count.
      EXPECT_EQ(reads[1].a[3], 0x2233);
      if (cut.starts) {
        EXPECT_EQ(o.how, HostedOutcome::kEntered) << g_fake.err;
        continue;
      }
      ASSERT_EQ(o.how, HostedOutcome::kExited);
      EXPECT_EQ(o.status, 127);
      EXPECT_EQ(g_fake.err,
                "zav error: /fake/prog: ELF segments extend past the end of the file\n");
      EXPECT_TRUE(CallsOf(FakeSys::kMmap).empty());
    }
  }
}

TEST(Spawn, EndOfFileCheckCornerCases) {
  Arena arena;
  const uintptr_t A = arena.base;
  const ElfPhdr text = Load(kPfR | kPfX, 0, A, 0x200, 0x200);
  struct Row {
    const char* name;
    std::string file;
    // Applied at offset 0x1ff, the last byte of the text (0x200 - 1), so the read of the program
    // headers still succeeds.
    long fails_with;  // the result of the byte's read, 0 for none scripted
    // One for the program headers, plus one when the end of the segments can be probed. The third
    // row's segment starts at 2^63, beyond the largest signed 64-bit offset, so it stays at one.
    size_t reads;
    const char* fatal;  // null: the program is entered
  } rows[] = {
      {"only bss after the text: the text's end is read",
       ElfFile(kEtExec, A + 0x10, {text, Load(kPfR | kPfW, 0, A + 0x1000, 0, 0x1000)}), 0, 2,
       nullptr},
      {"the read fails",
       ElfFile(kEtExec, A + 0x10, {text}), -5, 2, "read failed w/ errno 5"},
      // An end past what a file offset can name is no file's: no read.
      {"an end no offset can name",
       ElfFile(kEtExec, A + 0x10, {text, Load(kPfR, 0x8000000000000000, A + 0x1000, 0x10, 0x10)}),
       0, 1, "ELF segments extend past the end of the file"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetFake(kHostLinux);
    g_fake.map_ok = true;
    if (row.fails_with) g_fake.pread_at[0x1ff] = row.fails_with;
    HostedOutcome o = HostedScan(row.file, 4096);
    EXPECT_EQ(CallsOf(FakeSys::kPread).size(), row.reads);
    if (!row.fatal) {
      EXPECT_EQ(o.how, HostedOutcome::kEntered) << g_fake.err;
      // A segment with no file bytes must not move the probe: it stays at the text's last byte.
      EXPECT_EQ(CallsOf(FakeSys::kPread).back().a[3], 0x1ff);
      continue;
    }
    ASSERT_EQ(o.how, HostedOutcome::kExited);
    EXPECT_EQ(g_fake.err, std::string("zav error: /fake/prog: ") + row.fatal + "\n");
    EXPECT_TRUE(CallsOf(FakeSys::kMmap).empty());
  }
}

// A fixed segment over the stack that holds the program's strings and
// argument block is refused before anything is mapped.
TEST(Spawn, RefusesSegmentsOverTheLoadersStack) {
  char name[] = "/p";  // stands for the kernel's strings above the block
  // Rounded down to the page that holds name, so the segment built below covers part of the stack
  // this test runs on.
  uintptr_t page = (uintptr_t)name & ~(uintptr_t)0xfff;
  ResetFake(kHostLinux);
  g_fake.map_ok = true;
  g_fake.files["/p"] = ElfFile(kEtExec, page + 0x10, {Load(kRX, 0, page, 0x100, 0x100)});
  FakeBlock b = MakeBlock({"zav", "x"}, {}, LinuxAuxv());
  // Word 0 is argc and word 1 the loader's own name, so word 2 is the program's path. Pointing it
  // at name makes the path string lie in the page that the segment claims.
  b.words[2] = (long)name;
  HostedOutcome o = HostedLoaderMain(0, b.words.data(), 0);
  ASSERT_EQ(o.how, HostedOutcome::kExited);
  EXPECT_EQ(g_fake.err, "zav error: /p: ELF segments overlap your ZAV loader's stack\n");
  // map_ok is set, so a mapping would have gone through; the refusal has to come from the check,
  // before a fixed mapping could replace the live stack.
  EXPECT_TRUE(CallsOf(FakeSys::kMmap).empty());
}

}  // namespace
