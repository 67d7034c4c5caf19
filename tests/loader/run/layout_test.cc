// The loader file read as bytes: its ELF header, program headers, Mach-O
// header and load commands, notes and entry points, field by field, and the
// judgement of two readers that nobody here wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/loader/run/elf_writer.h"
#include "tests/loader/run/run_zav.h"

namespace zavtest {
namespace {

constexpr uint64_t kBase = 0x7f000000;
constexpr uint64_t kMachO = 320;
constexpr uint64_t kNotes = 776;
constexpr uint64_t kMacEntry = 844;
constexpr uint64_t kRodata = 8192;

class LoaderLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { file_ = new std::string(ReadFile(ZavPath())); }
  static void TearDownTestSuite() {
    delete file_;
    file_ = nullptr;
  }
  static uint64_t U(uint64_t off, unsigned width) { return GetLe(*file_, off, width); }
  static std::string Text(uint64_t off, size_t len) { return file_->substr(off, len); }
  static std::vector<Phdr> Table() { return DecodePhdrs(*file_, 64, 4); }

  static std::string* file_;
};
std::string* LoaderLayout::file_ = nullptr;

TEST_F(LoaderLayout, ElfHeader) {
  ASSERT_GE(file_->size(), kRodata);
  Ehdr h = DecodeEhdr(*file_);
  EXPECT_EQ(Text(0, 4),
            "\x7f"
            "ELF");
  EXPECT_EQ(h.cls, 2);
  EXPECT_EQ(h.data, 1);
  EXPECT_EQ(h.ident_version, 1);
  EXPECT_EQ(h.osabi, 9);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(U(i, 1), 0u) << "e_ident[" << i << "]";
  EXPECT_EQ(h.type, kEtExec);
  EXPECT_EQ(h.machine, 62);
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.entry, kBase + kMacEntry + 2);
  EXPECT_EQ(h.phoff, 64u);
  EXPECT_EQ(h.shoff, 0u);
  EXPECT_EQ(h.flags, 0u);
  EXPECT_EQ(h.ehsize, 64);
  EXPECT_EQ(h.phentsize, 56);
  EXPECT_EQ(h.phnum, 4);
  EXPECT_EQ(h.shnum, 0);
  EXPECT_EQ(h.shstrndx, 0);
}

TEST_F(LoaderLayout, ProgramHeaders) {
  std::vector<Phdr> t = Table();
  const Phdr& text = t[0];
  EXPECT_EQ(text.type, kPtLoad);
  EXPECT_EQ(text.flags, kPfR | kPfX);
  EXPECT_EQ(text.offset, 0u);
  EXPECT_EQ(text.vaddr, kBase);
  EXPECT_EQ(text.paddr, kBase);
  EXPECT_EQ(text.filesz, text.memsz);
  EXPECT_GT(text.filesz, kMacEntry + 2) << "the code lies in the first segment";
  EXPECT_LE(text.filesz, kRodata);
  EXPECT_EQ(text.align, 0x10000u);

  const Phdr& ro = t[1];
  EXPECT_EQ(ro.type, kPtLoad);
  EXPECT_EQ(ro.flags, kPfR);
  EXPECT_EQ(ro.offset, kRodata);
  EXPECT_EQ(ro.vaddr, kBase + kRodata);
  EXPECT_EQ(ro.paddr, kBase + kRodata);
  EXPECT_EQ(ro.filesz, ro.memsz);
  EXPECT_EQ(ro.align, 0x10000u);
  EXPECT_EQ(file_->size(), kRodata + ro.filesz) << "the file ends where the read-only data ends";

  const Phdr& stack = t[2];
  EXPECT_EQ(stack.type, kPtGnuStack);
  EXPECT_EQ(stack.flags, kPfR | kPfW);
  EXPECT_EQ(stack.align, 8u);
  EXPECT_EQ(stack.offset | stack.vaddr | stack.paddr | stack.filesz | stack.memsz, 0u);

  const Phdr& note = t[3];
  EXPECT_EQ(note.type, kPtNote);
  EXPECT_EQ(note.flags, kPfR);
  EXPECT_EQ(note.offset, kNotes);
  EXPECT_EQ(note.vaddr, kBase + kNotes);
  EXPECT_EQ(note.filesz, 68u);
  EXPECT_EQ(note.memsz, 68u);
  EXPECT_EQ(note.align, 4u);
}

TEST_F(LoaderLayout, NoWritableSegment) {
  for (const Phdr& p : Table()) {
    if (p.type == kPtLoad) {
      EXPECT_EQ(p.flags & kPfW, 0u) << "PT_LOAD at " << p.offset;
    }
  }
  // Nor in the Mach-O view: initial and maximum protections of the segments.
  for (uint64_t cmd = kMachO + 32, i = 0; i < 3; ++i, cmd += 72) {
    EXPECT_EQ(U(cmd + 56, 4) & 2, 0u) << "maxprot of segment " << i;
    EXPECT_EQ(U(cmd + 60, 4) & 2, 0u) << "initprot of segment " << i;
  }
}

TEST_F(LoaderLayout, MachOHeader) {
  EXPECT_EQ(U(kMachO, 4), 0xfeedfacfu);
  EXPECT_EQ(U(kMachO + 4, 4), 0x01000007u);
  EXPECT_EQ(U(kMachO + 8, 4), 3u);
  EXPECT_EQ(U(kMachO + 12, 4), 2u);
  EXPECT_EQ(U(kMachO + 16, 4), 5u);
  EXPECT_EQ(U(kMachO + 20, 4), 424u);
  EXPECT_EQ(U(kMachO + 24, 4), 0x21u);
  EXPECT_EQ(U(kMachO + 28, 4), 0u);
}

struct Segment {
  const char* name;
  uint64_t vmaddr, vmsize, fileoff, filesize;
  uint32_t prot;
};

TEST_F(LoaderLayout, MachOLoadCommands) {
  std::vector<Phdr> t = Table();
  const Segment segs[3] = {
      {"__PAGEZERO", 0, 0x200000, 0, 0, 0},
      {"__TEXT", kBase, t[0].memsz, 0, t[0].filesz, 5},
      {"__RODATA", kBase + kRodata, t[1].memsz, kRodata, t[1].filesz, 1},
  };
  uint64_t cmd = kMachO + 32;
  for (const Segment& s : segs) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(U(cmd, 4), 0x19u);  // LC_SEGMENT_64
    EXPECT_EQ(U(cmd + 4, 4), 72u);
    std::string name(s.name);
    name.resize(16, '\0');
    EXPECT_EQ(Text(cmd + 8, 16), name);
    EXPECT_EQ(U(cmd + 24, 8), s.vmaddr);
    EXPECT_EQ(U(cmd + 32, 8), s.vmsize);
    EXPECT_EQ(U(cmd + 40, 8), s.fileoff);
    EXPECT_EQ(U(cmd + 48, 8), s.filesize);
    EXPECT_EQ(U(cmd + 56, 4), s.prot);  // maxprot
    EXPECT_EQ(U(cmd + 60, 4), s.prot);  // initprot
    EXPECT_EQ(U(cmd + 64, 4), 0u);      // nsects
    EXPECT_EQ(U(cmd + 68, 4), 0u);      // flags
    cmd += 72;
  }
  EXPECT_EQ(U(cmd, 4), 0x1bu);  // LC_UUID
  EXPECT_EQ(U(cmd + 4, 4), 24u);
  cmd += 24;
  EXPECT_EQ(U(cmd, 4), 5u);  // LC_UNIXTHREAD
  EXPECT_EQ(U(cmd + 4, 4), 184u);
  EXPECT_EQ(U(cmd + 8, 4), 4u);    // x86_THREAD_STATE64
  EXPECT_EQ(U(cmd + 12, 4), 42u);  // 21 registers of 8 bytes
  for (unsigned r = 0; r < 21; ++r) {
    uint64_t want = r == 16 ? kBase + kMacEntry : 0;  // rip is the 17th register
    EXPECT_EQ(U(cmd + 16 + 8 * r, 8), want) << "thread state register " << r;
  }
  EXPECT_EQ(cmd + 184, kNotes) << "the load commands end where the notes begin";
}

TEST_F(LoaderLayout, Notes) {
  struct Note {
    uint32_t namesz;
    std::string name;  // padded to a multiple of 4
    uint32_t desc;
  };
  const Note notes[3] = {{8, std::string("OpenBSD\0", 8), 0},
                         {7, std::string("NetBSD\0\0", 8), 901000000},
                         {4, std::string("ZAV\0", 4), 110000000}};
  uint64_t at = kNotes;
  for (const Note& n : notes) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(U(at, 4), n.namesz);
    EXPECT_EQ(U(at + 4, 4), 4u);
    EXPECT_EQ(U(at + 8, 4), 1u);
    EXPECT_EQ(Text(at + 12, n.name.size()), n.name);
    EXPECT_EQ(U(at + 12 + n.name.size(), 4), n.desc);
    at += 12 + n.name.size() + 4;
  }
  EXPECT_EQ(at, kMacEntry);
}

TEST_F(LoaderLayout, EntryPoints) {
  // The macOS entry sets the low byte of rdx to 8 in two bytes and falls
  // into the Unix entry, which is the ELF entry.
  EXPECT_EQ(Text(kMacEntry, 2), "\xb2\x08");
  EXPECT_EQ(DecodeEhdr(*file_).entry - kBase, kMacEntry + 2);
}

TEST_F(LoaderLayout, TextsLieInReadOnlyData) {
  for (const char* s : {", the loader of zav images of format 1.10", "didn't embed ELF magic",
                        "zav error: ", "not found (maybe chmod +x or ./ needed)"}) {
    size_t at = file_->find(s);
    ASSERT_NE(at, std::string::npos) << s;
    EXPECT_GE(at, kRodata) << s;
  }
}

TEST_F(LoaderLayout, ReadelfAcceptsIt) {
  RunResult r = RunProgram("/usr/bin/readelf", {"readelf", "-lW", ZavPath()}, {"LC_ALL=C"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Entry point 0x7f00034e"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("There are 4 program headers"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("GNU_STACK"), std::string::npos) << r.out;

  r = RunProgram("/usr/bin/readelf", {"readelf", "-nW", ZavPath()}, {"LC_ALL=C"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* owner : {"OpenBSD", "NetBSD", "ZAV"}) {
    EXPECT_NE(r.out.find(owner), std::string::npos) << r.out;
  }
}

TEST_F(LoaderLayout, MachOViewAcceptedByLlvmObjdump) {
  const char* objdump = "/usr/bin/llvm-objdump-14";
  if (access(objdump, X_OK) != 0) GTEST_SKIP() << "llvm-objdump-14 is not installed";
  // What the launcher does on macOS: the 512 bytes from 320 go to the front.
  std::string macho = *file_;
  macho.replace(0, 512, file_->substr(kMachO, 512));
  TempDir dir;
  WriteFile(dir / "zav-macho", macho);
  RunResult r = RunProgram(
      objdump, {"llvm-objdump-14", "--macho", "--private-headers", dir / "zav-macho"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* s : {"MH_MAGIC_64", "X86_64", "EXECUTE", "__PAGEZERO", "__TEXT", "__RODATA",
                        "LC_UUID", "LC_UNIXTHREAD", "0x000000007f00034c"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s << " in\n" << r.out;
  }
}

}  // namespace
}  // namespace zavtest
