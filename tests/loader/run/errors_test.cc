// Every rejection of the loader, reached through the built binary with a
// crafted file, and the usage cases: exact error line, exit status, and
// nothing on the other stream.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "dropmoat/version.h"
#include "tests/loader/run/crafted.h"
#include "tests/loader/run/elf_writer.h"
#include "tests/loader/run/run_zav.h"

namespace zavtest {
namespace {

constexpr uint64_t kLoaderBase = 0x7f000000;

// End of the loader's last segment, from its own program headers.
uint64_t LoaderEnd() {
  std::string zav = ReadFile(ZavPath());
  std::vector<Phdr> t = DecodePhdrs(zav, 64, 4);
  return t[1].vaddr + t[1].memsz;
}

bool LimitAddressSpace() {
  rlimit r{64 << 20, 64 << 20};
  return setrlimit(RLIMIT_AS, &r) == 0;
}

std::string Line(const std::string& subject, const std::string& reason) {
  return "zav error: " + subject + ": " + reason + "\n";
}

struct Case {
  const char* name;
  std::function<void(ElfFile&)> change;
  const char* reason;  // the full reason, " failed w/ errno N" included
  std::function<bool()> child_setup = {};
  uint64_t sparse_size = 0;  // the file is extended to this size, without data
};

void Seg(ElfFile& f, uint32_t flags, uint64_t offset, uint64_t vaddr, uint64_t filesz,
         uint64_t memsz) {
  f.table.push_back(Phdr{kPtLoad, flags, offset, vaddr, vaddr, filesz, memsz, 0x1000});
}

const Case kRejected[] = {
    {"NoElfMagic", [](ElfFile& f) { f.header.magic[0] = 'X'; }, "didn't embed ELF magic"},
    {"Class32", [](ElfFile& f) { f.header.cls = 1; }, "32-bit ELF isn't supported"},
    {"TypeRel", [](ElfFile& f) { f.header.type = 1; }, "ELF not ET_EXEC or ET_DYN"},
    {"TypeCore", [](ElfFile& f) { f.header.type = 4; }, "ELF not ET_EXEC or ET_DYN"},
    {"MachineAarch64", [](ElfFile& f) { f.header.machine = 183; },
     "couldn't find ELF header with x86-64 machine type"},
    {"Phentsize", [](ElfFile& f) { f.header.phentsize = 64; }, "e_phentsize is wrong"},
    {"Phnum19", [](ElfFile& f) { f.table.resize(19); }, "too many ELF program headers"},
    {"PhoffNegative", [](ElfFile& f) { f.header.phoff = 1ull << 63; },
     "failed to read ELF program headers"},
    {"PhoffBeyondEnd", [](ElfFile& f) { f.header.phoff = 0x100000; },
     "truncated read of ELF program headers"},
    {"TableCutByEnd",
     [](ElfFile& f) {
       f.header.phoff = kTinySize - 55;
       f.cut = kTinySize;
     },
     "truncated read of ELF program headers"},
    {"Interp",
     [](ElfFile& f) {
       f.table.insert(f.table.begin(), Phdr{kPtInterp, kPfR, 0, 0, 0, 1, 1, 1});
     },
     "ELF has PT_INTERP which isn't supported"},
    {"Dynamic",
     [](ElfFile& f) {
       f.table.push_back(Phdr{kPtDynamic, kPfR, 0, 0, 0, 1, 1, 8});
     },
     "ELF has PT_DYNAMIC which isn't supported"},
    {"FirstOfInterpAndDynamicDecides",
     [](ElfFile& f) {
       f.table.push_back(Phdr{kPtDynamic, kPfR, 0, 0, 0, 1, 1, 8});
       f.table.push_back(Phdr{kPtInterp, kPfR, 0, 0, 0, 1, 1, 1});
     },
     "ELF has PT_DYNAMIC which isn't supported"},
    {"FileszAboveMemsz", [](ElfFile& f) { f.table[0].memsz = f.table[0].filesz - 1; },
     "ELF p_filesz exceeds p_memsz"},
    {"Incongruent", [](ElfFile& f) { f.table[0].offset = 0x10; },
     "ELF p_vaddr incongruent w/ p_offset modulo AT_PAGESZ"},
    {"VaddrPlusMemszWraps",
     [](ElfFile& f) {
       f.table[0].vaddr = 0xfffffffffffff000;
       f.table[0].memsz = 0x1000;
     },
     "ELF p_vaddr + p_memsz overflow"},
    {"VaddrPlusMemszWrapsWhenRounded",
     [](ElfFile& f) {
       f.table[0].vaddr = 0xffffffffffffe000;
       f.table[0].memsz = 0x1001;
     },
     "ELF p_vaddr + p_memsz overflow"},
    {"OffsetPlusFileszWraps", [](ElfFile& f) { f.table[0].offset = 0xfffffffffffff000; },
     "ELF p_offset + p_filesz overflow"},
    {"OffsetPlusFileszWrapsWhenRounded",
     [](ElfFile& f) {
       f.table[0].offset = 0xffffffffffffe000;
       f.table[0].filesz = 0x1001;
       f.table[0].memsz = 0x1001;
     },
     "ELF p_offset + p_filesz overflow"},
    {"AtLoaderBase", [](ElfFile& f) { Seg(f, kPfR, 0, kLoaderBase, 0x10, 0x10); },
     "ELF segments overlap your ZAV loader"},
    {"EndsInsideLoader", [](ElfFile& f) { Seg(f, kPfR, 0, kLoaderBase - 0x1000, 0x10, 0x1001); },
     "ELF segments overlap your ZAV loader"},
    {"StartsInLoadersLastPage",
     [](ElfFile& f) { Seg(f, kPfR, 0, (LoaderEnd() - 1) & ~0xfffull, 0x10, 0x10); },
     "ELF segments overlap your ZAV loader"},
    {"OverlapOtherFlags", [](ElfFile& f) { Seg(f, kPfR, 0xff0, kTinyBase + 0xff0, 0, 0x10); },
     "ELF segments overlap each others virtual memory"},
    {"OverlapFromBelow",
     [](ElfFile& f) { Seg(f, kPfR | kPfX, 0, kTinyBase - 0x2000, 0x10, 0x2001); },
     "ELF segments overlap each others virtual memory"},
    {"EntryInSegmentWithoutX",
     [](ElfFile& f) {
       f.table[0].flags = kPfR;
       Seg(f, kPfR | kPfX, 0, kTinyBase + 0x10000, 0x10, 0x10);
     },
     "ELF entrypoint not found in PT_LOAD with PF_X"},
    {"EntryAtSegmentEnd", [](ElfFile& f) { f.header.entry = kTinyBase + kTinySize; },
     "ELF entrypoint not found in PT_LOAD with PF_X"},
    {"EntryBelowSegment", [](ElfFile& f) { f.header.entry = kTinyBase - 1; },
     "ELF entrypoint not found in PT_LOAD with PF_X"},
    {"NoProgramHeaders", [](ElfFile& f) { f.table.clear(); },
     "ELF entrypoint not found in PT_LOAD with PF_X"},
    {"PieReservation",
     [](ElfFile& f) {
       f.header.type = kEtDyn;
       f.header.entry = 0x80000000 + kTinyCode;
       f.table[0].vaddr = 0x80000000;
       f.table[0].memsz = 1ull << 30;
     },
     "pie mmap failed w/ errno 12", LimitAddressSpace},
    {"ProgMmap",
     [](ElfFile& f) {
       f.table[0].filesz = 1ull << 30;
       f.table[0].memsz = 1ull << 30;
     },
     "prog mmap failed w/ errno 12", LimitAddressSpace, 1ull << 30},
    {"BssMmap", [](ElfFile& f) { Seg(f, kPfR | kPfW, 0, 0x10000000, 0, 1ull << 30); },
     "bss mmap failed w/ errno 12", LimitAddressSpace},
    {"ExtraBssMmap", [](ElfFile& f) { f.table[0].memsz = 1ull << 30; },
     "extra bss mmap failed w/ errno 12", LimitAddressSpace},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Rejected : public ::testing::TestWithParam<Case> {};

TEST_P(Rejected, ExactLineAndStatus127) {
  const Case& c = GetParam();
  ElfFile f = TinyExec();
  c.change(f);
  TempDir dir;
  std::string prog = dir / "prog";
  WriteFile(prog, Build(f));
  if (c.sparse_size) {
    ASSERT_EQ(truncate(prog.c_str(), static_cast<off_t>(c.sparse_size)), 0);
  }
  RunResult r = RunProgram(ZavPath(), {"zav", prog}, {}, "", c.child_setup);
  if (r.status == kSetupFailed) GTEST_SKIP() << "could not limit the address space";
  EXPECT_EQ(r.err, Line(prog, c.reason));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.signal, 0);
}

INSTANTIATE_TEST_SUITE_P(Loader, Rejected, ::testing::ValuesIn(kRejected),
                         [](const auto& p) { return std::string(p.param.name); });

// Files the checks must let through: the loader starts them and they print
// "ok". The kernel starts them too, as a check of the file itself, except
// where it has a rule of its own.
struct Good {
  const char* name;
  std::function<void(ElfFile&)> change;
  bool kernel_too = true;
};

const Good kAccepted[] = {
    {"Tiny", [](ElfFile&) {}},
    {"Phnum18", [](ElfFile& f) { f.table.resize(18); }},
    {"EmptyLoadWithFileBytesIsDropped", [](ElfFile& f) { Seg(f, kPfR, 0, 0x500000, 100, 0); },
     false},
    {"AdjacentSameFlagsMerge",
     [](ElfFile& f) {
       f.table[0].filesz = f.table[0].memsz = 0x900;
       Seg(f, kPfR | kPfX, 0x900, kTinyBase + 0x900, kTinySize - 0x900, kTinySize - 0x900);
     }},
    {"MergeWithNextPage",
     [](ElfFile& f) {
       f.table[0].filesz = f.table[0].memsz = kTinySize;
       Seg(f, kPfR | kPfX, 0x1000, kTinyBase + 0x1000, 0x10, 0x10);
       f.body.resize(0x1010);
     }},
    {"EndsAtLoaderBase", [](ElfFile& f) { Seg(f, kPfR, 0, kLoaderBase - 0x1000, 0x10, 0x1000); }},
    {"StartsAboveLoader",
     [](ElfFile& f) { Seg(f, kPfR, 0, (LoaderEnd() + 0xfff) & ~0xfffull, 0x10, 0x10); }},
    {"AlignAndPaddrUnused",
     [](ElfFile& f) {
       f.table[0].align = 3;
       f.table[0].paddr = 0x123;
     }},
    {"FieldsNobodyReads",
     [](ElfFile& f) {
       f.header.data = 2;
       f.header.ident_version = 0;
       f.header.osabi = 9;
       f.header.version = 0;
       f.header.shoff = 0xffffffffffffffff;
       f.header.flags = 0x0101ca75;
       f.header.ehsize = 1;
       f.header.shnum = 0xffff;
     },
     false},
    {"TlsAndStackHeadersIgnored",
     [](ElfFile& f) {
       f.table.push_back(Phdr{kPtTls, kPfR, 0, 0x12345, 0, 0, 0x40, 0x40});
       f.table.push_back(Phdr{kPtGnuStack, kPfR | kPfW, 0, 0, 0, 0, 0, 16});
     }},
};

void PrintTo(const Good& g, std::ostream* os) { *os << g.name; }

class Accepted : public ::testing::TestWithParam<Good> {};

TEST_P(Accepted, StartsThroughLoaderAndKernel) {
  ElfFile f = TinyExec();
  GetParam().change(f);
  TempDir dir;
  std::string prog = dir / "prog";
  WriteFile(prog, Build(f));
  if (GetParam().kernel_too) {
    RunResult k = RunProgram(prog, {prog}, {});
    EXPECT_EQ(k.out, "ok\n") << "the kernel itself does not start this file";
  }
  RunResult r = RunProgram(ZavPath(), {"zav", prog}, {});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Loader, Accepted, ::testing::ValuesIn(kAccepted),
                         [](const auto& p) { return std::string(p.param.name); });

// An executable segment mapped from a noexec mount: the loader maps it
// writable to wipe its bss, and the kernel refuses the later PROT_EXEC.
TEST(LoaderMapping, ProtectionChangeFailure) {
  ElfFile f = TinyExec();
  f.table[0].memsz = kTinySize + 0x100;  // bss inside the last file page
  TempDir dir;
  std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0755);
  std::string prog = mnt + "/prog";
  std::string bytes = Build(f);
  auto setup = [&]() {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("zavtest", mnt.c_str(), "tmpfs", MS_NOEXEC, "size=1m") != 0) return false;
    try {
      WriteFile(prog, bytes);
    } catch (...) {
      return false;
    }
    return true;
  };
  RunResult r = RunProgram(ZavPath(), {"zav", prog}, {}, "", setup);
  if (r.status == kSetupFailed)
    GTEST_SKIP() << "cannot mount a noexec tmpfs in a private mount namespace";
  EXPECT_EQ(r.err, Line(prog, "prog mprotect failed w/ errno 13"));
  EXPECT_EQ(r.status, 127);
}

// Page sizes that only the auxiliary vector claims: the kernel's value is
// replaced while the loader is stopped at its first instruction.
TEST(LoaderMapping, PageSizeFromAuxiliaryVector) {
  TempDir dir;
  std::string prog = dir / "prog";
  WriteFile(prog, Build(TinyExec()));
  std::string not_elf = dir / "not-elf";
  WriteFile(not_elf, std::string(100, 'x'));

  RunResult r = RunProgram(ZavPath(), {"zav", not_elf}, {}, "", {}, SetAuxvAtExec(6, 12288));
  if (r.status == kSetupFailed) GTEST_SKIP() << "cannot trace the loader";
  EXPECT_EQ(r.err, Line(not_elf, "AT_PAGESZ isn't two power"))
      << "comes before any look at the file";
  EXPECT_EQ(r.status, 127);

  r = RunProgram(ZavPath(), {"zav", prog}, {}, "", {}, SetAuxvAtExec(6, 16384));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "ok\n");

  // A page size that the kernel's choice of a load base doesn't honour.
  ElfFile dyn = TinyExec();
  dyn.header.type = kEtDyn;
  dyn.table[0].vaddr = 1ull << 40;
  dyn.header.entry = dyn.table[0].vaddr + kTinyCode;
  std::string pie = dir / "pie";
  WriteFile(pie, Build(dyn));
  r = RunProgram(ZavPath(), {"zav", pie}, {}, "", {}, SetAuxvAtExec(6, 1ull << 40));
  EXPECT_EQ(r.err, Line(pie, "OS mmap incongruent w/ AT_PAGESZ"));
  EXPECT_EQ(r.status, 127);
}

// Not asked by any rule of the file format, but a program must not be
// mapped over the stack that holds its own argument block.
TEST(LoaderMapping, SegmentOverStackIsRefusedNotCrashed) {
  ElfFile f = TinyExec();
  Seg(f, kPfR | kPfW, 0, 0x7ff000000000, 0, 0xffffff000);
  TempDir dir;
  std::string prog = dir / "prog";
  WriteFile(prog, Build(f));
  RunResult r = RunProgram(ZavPath(), {"zav", prog}, {});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err.rfind("zav error: " + prog + ": ", 0), 0u) << r.err;
}

// End of the furthest segment's file bytes in an ELF file's own table.
uint64_t SegmentsEnd(const std::string& file) {
  Ehdr h = DecodeEhdr(file);
  uint64_t end = 0;
  for (const Phdr& p : DecodePhdrs(file, h.phoff, h.phnum)) {
    if (p.type == kPtLoad) end = std::max(end, p.offset + p.filesz);
  }
  return end;
}

// A file cut anywhere before the end of its segments' file bytes is refused
// with one line and status 127, never a signal: crafted files, a static
// program of the C library's, the daemon's image (whose program ends where
// the table of its assimilated form says). A file that still holds every
// segment byte starts.
TEST(LoaderFile, CutShortOfItsSegments) {
  TempDir dir;
  struct Row {
    std::string name;
    std::string file;
    std::vector<std::string> args;  // after the file's path
  };
  std::vector<Row> rows = {{"bss", Build(BssExec()), {}},
                           {"dyn", Build(TinyDyn()), {}},
                           {"static", ReadFile(PROBE_PLAIN_BIN), {}}};
  std::string image_end_from;  // the image's own ELF form, when there is an image
  if (access(DROPMOATD_IMAGE, R_OK) == 0) {
    rows.push_back({"image", ReadFile(DROPMOATD_IMAGE), {"-h"}});
    std::string copy = dir / "assimilated";
    WriteFile(copy, rows.back().file);
    RunResult a = RunProgram("/bin/sh", {"sh", copy, "--assimilate"}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(a.status, 0) << a.err;
    image_end_from = ReadFile(copy);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint64_t end = SegmentsEnd(row.name == "image" ? image_end_from : row.file);
    ASSERT_GT(end, 0x1000u);
    ASSERT_LE(end, row.file.size());
    std::string prog = dir / row.name;
    std::vector<std::string> argv = {"zav", prog};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    // From the first 64 KiB to one byte short, then every byte.
    for (uint64_t cut : {uint64_t{0x10000}, end / 2, (end - 1) & ~uint64_t{0xfff}, end - 1, end}) {
      if (cut > end) continue;
      SCOPED_TRACE(cut);
      WriteFile(prog, std::string_view(row.file).substr(0, cut));
      RunResult r = RunProgram(ZavPath(), argv, {"TZ=UTC0"});
      EXPECT_EQ(r.signal, 0);
      if (cut == end) {
        EXPECT_EQ(r.status, 0) << r.err;
        continue;
      }
      EXPECT_EQ(r.err, Line(prog, "ELF segments extend past the end of the file"));
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 127);
    }
  }
}

// Failures before any ELF check: lookup, open, read, size.
TEST(LoaderFile, LookupOpenReadAndSize) {
  TempDir dir;
  const std::string not_found = "not found (maybe chmod +x or ./ needed)";
  struct Row {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{""}, "zav error: : not found (maybe chmod +x or ./ needed)\n"},
      {{"-", ""}, "zav error: : not found (maybe chmod +x or ./ needed)\n"},
      {{"zav-no-such-program"}, Line("zav-no-such-program", not_found)},
      // one write of at most 512 bytes: the line is cut, newline and all
      {{std::string(1024, 'n')}, Line(std::string(1024, 'n'), not_found).substr(0, 512)},
      {{std::string(1023, 'n')}, Line(std::string(1023, 'n'), not_found).substr(0, 512)},
      {{dir / "missing"}, Line(dir / "missing", "open failed w/ errno 2")},
      {{"-", "missing"}, Line("missing", "open failed w/ errno 2")},
      {{dir.path() + "/"}, Line(dir.path() + "/", "read failed w/ errno 21")},
      // Opened without waiting for a writer; its read fails at once.
      {{dir / "fifo"}, Line(dir / "fifo", "read failed w/ errno 29")},
      {{dir / "63"}, Line(dir / "63", "too small")},
      {{dir / "64"}, Line(dir / "64", "didn't embed ELF magic")},
      {{dir / "image64"}, Line(dir / "image64", "didn't embed ELF magic")},
      {{"/bin/sh"}, Line("/bin/sh", "ELF has PT_INTERP which isn't supported")},
  };
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0755), 0);
  WriteFile(dir / "63", std::string(63, 'x'));
  WriteFile(dir / "64", std::string(64, 'x'));
  WriteFile(dir / "image64", "MZqFpD='" + std::string(56, 'x'));
  for (const Row& row : rows) {
    std::vector<std::string> argv = {"zav"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(row.line);
    RunResult r = RunProgram(ZavPath(), argv, {"PATH=" + dir.path()}, dir.path());
    EXPECT_EQ(r.err, row.line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 127);
  }
}

std::vector<std::string> UsageLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(at) + "<no newline>");
      break;
    }
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

void ExpectUsage(const std::string& text) {
  std::vector<std::string> l = UsageLines(text);
  ASSERT_EQ(l.size(), 11u) << text;
  EXPECT_EQ(l[0], "NAME");
  EXPECT_EQ(l[1], "");
  // The release and the image format, each named as such.
  EXPECT_EQ(l[2], "  zav " DROPMOAT_VERSION ", the loader of zav images of format 1.10");
  for (int i : {3, 4}) {
    EXPECT_EQ(l[i].rfind("  ", 0), 0u) << l[i];
    EXPECT_GT(l[i].size(), 2u);
    EXPECT_NE(l[i][2], ' ') << l[i];
  }
  EXPECT_EQ(l[5], "");
  EXPECT_EQ(l[6], "USAGE");
  EXPECT_EQ(l[7], "");
  EXPECT_EQ(l[8], "  zav   PROG [ARGV1,ARGV2,...]");
  EXPECT_EQ(l[9], "  zav - PROG [ARGV0,ARGV1,...]");
  EXPECT_EQ(l[10], "");
}

TEST(LoaderUsage, FormsAndStatuses) {
  struct Row {
    std::vector<std::string> argv;
    bool to_stdout;
  } rows[] = {
      {{"zav"}, false},
      {{"zav", "-h"}, true},
      {{"zav", "--help"}, true},
      {{"zav", "-h", "x"}, true},
      {{"zav", "-v"}, false},
      {{"zav", "-"}, false},
      {{"zav", "--"}, false},
      {{"zav", "-help"}, false},
      {{"zav", "---help"}, false},
      {{"zav", "--help2"}, false},
      {{"zav", "-hx"}, false},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& a : row.argv) shown += a + " ";
    SCOPED_TRACE(shown);
    RunResult r = RunProgram(ZavPath(), row.argv, {});
    EXPECT_EQ(r.status, row.to_stdout ? 0 : 1);
    ExpectUsage(row.to_stdout ? r.out : r.err);
    EXPECT_EQ(row.to_stdout ? r.err : r.out, "");
  }
  // No argument vector at all: newer kernels make it one empty argument.
  RunResult r = RunProgram(ZavPath(), {}, {});
  EXPECT_EQ(r.status, 1);
  ExpectUsage(r.err);
}

}  // namespace
}  // namespace zavtest
