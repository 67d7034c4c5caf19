// zavtool build's layout and refusals, on small synthetic programs. The
// real readers (gzip, objdump, readelf, the kernel) check real programs in
// image_readers.sh; this file checks the rules and what the views say.
#include "image/build/builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/build/dos_header.h"
#include "image/build/elf_headers.h"
#include "image/build/elf_input.h"
#include "image/io/le_bytes.h"
#include "image/build/statement.h"
#include "image/build/zip_writer.h"

namespace {

// One program header in short form, in the order the tables below list its values. MakeElf
// supplies the two left out: p_paddr repeats vaddr, and p_align is 0x1000 for every segment, the
// aarch64 ones included.
struct Seg {
  uint32_t type, flags;
  uint64_t offset, vaddr, filesz, memsz;
};

// An ELF64 x86-64 file with the given program headers; each segment's file
// bytes are filled with a pattern so that their placement can be checked.
std::string MakeElf(uint16_t type, uint16_t machine, uint64_t entry, const std::vector<Seg>& segs,
                    size_t file_size) {
  // The header takes 64 bytes and each program header 56, so file_size must be at least 64 + 56 *
  // segs.size(): six segments need 400 bytes. The copies below go through f.data() and do not grow
  // the string. Segments are not checked against file_size, which lets a test describe bytes past
  // the end of the file.
  std::string f(file_size, '\0');
  // Neighbouring bytes differ by 7 modulo 256, so a copy that is off by a few bytes does not
  // compare equal.
  for (size_t i = 64 + 56 * segs.size(); i < file_size; ++i) f[i] = static_cast<char>(i * 7 + 1);
  std::memcpy(f.data(), "\177ELF\2\1\1", 7);
  // The offsets are those of the ELF64 header: e_type at 16, e_machine at 18, e_version at 20,
  // e_entry at 24, e_phoff at 32, then e_ehsize, e_phentsize and e_phnum at 52, 54 and 56. e_shoff
  // at 40 stays zero, so the file has no sections until WithSymtab adds them.
  PutLe(&f, 16, type, 2);
  PutLe(&f, 18, machine, 2);
  PutLe(&f, 20, 1, 4);
  PutLe(&f, 24, entry, 8);
  PutLe(&f, 32, 64, 8);
  PutLe(&f, 52, 64, 2);
  PutLe(&f, 54, 56, 2);
  PutLe(&f, 56, segs.size(), 2);
  for (size_t i = 0; i < segs.size(); ++i) {
    ElfPhdr p;
    p.type = segs[i].type;
    p.flags = segs[i].flags;
    p.offset = segs[i].offset;
    p.vaddr = p.paddr = segs[i].vaddr;
    p.filesz = segs[i].filesz;
    p.memsz = segs[i].memsz;
    p.align = 0x1000;
    std::string b = EncodeElfPhdr(p);
    std::memcpy(f.data() + 64 + 56 * i, b.data(), b.size());
  }
  return f;
}

struct Sym {
  const char* name;
  uint64_t value;
};

// Appends a symbol table of functions of 16 bytes, as the store's symbol
// table writer and the entry stub's lookup need, and the section headers
// that name it.
std::string WithSymtab(std::string f, const std::vector<Sym>& syms) {
  // Everything is appended, so the offsets in the program headers stay right. For Good's 0x2010
  // bytes and three stub symbols, the string table starts at 0x2010 and takes 1 + 18 + 16 + 10 =
  // 45 bytes, the symbol table starts at 0x2040 with four entries of 24 bytes, and the section
  // headers follow at 0x20a0.
  uint64_t strtab = f.size();
  // Offset 0 of an ELF string table is the empty name, so the first real name starts at 1.
  f.push_back('\0');
  std::vector<uint64_t> names;
  for (const Sym& y : syms) {
    names.push_back(f.size() - strtab);
    f.append(y.name, std::strlen(y.name) + 1);
  }
  uint64_t strsize = f.size() - strtab;
  uint64_t symtab = AlignUp(f.size(), 8);
  // One entry more than there are symbols: entry 0 of an ELF symbol table is reserved and stays
  // zero, which is why symbol i goes into slot i + 1.
  uint64_t symsize = 24 * (syms.size() + 1);
  f.resize(symtab + symsize, '\0');
  for (size_t i = 0; i < syms.size(); ++i) {
    uint64_t at = symtab + 24 * (i + 1);
    PutLe(&f, at, names[i], 4);         // st_name
    f[at + 4] = 0x12;                   // global function
    // Index 0 would mark the symbol as undefined.
    PutLe(&f, at + 6, 2, 2);            // st_shndx
    PutLe(&f, at + 8, syms[i].value, 8);
    PutLe(&f, at + 16, 0x10, 8);        // st_size
  }
  uint64_t shoff = f.size();
  // Three headers of 64 bytes: the reserved null one, the symbol table as section 1 and the string
  // table as section 2, the number that sh_link must hold.
  f.resize(shoff + 3 * 64, '\0');
  uint64_t sym = shoff + 64, str = shoff + 128;
  PutLe(&f, sym + 4, 2, 4);  // SHT_SYMTAB
  PutLe(&f, sym + 24, symtab, 8);
  PutLe(&f, sym + 32, symsize, 8);
  PutLe(&f, sym + 40, 2, 4);  // sh_link: the string table
  PutLe(&f, sym + 56, 24, 8);
  PutLe(&f, str + 4, 3, 4);  // SHT_STRTAB
  PutLe(&f, str + 24, strtab, 8);
  PutLe(&f, str + 32, strsize, 8);
  // Points the ELF header at the sections through e_shoff, e_shentsize and e_shnum. e_shstrndx
  // stays 0, so the sections have no names and a reader has to find them by type.
  PutLe(&f, 40, shoff, 8);
  PutLe(&f, 58, 64, 2);
  PutLe(&f, 60, 3, 2);
  return f;
}

// The entry stub's three symbols, the ELF entry at `entry`.
std::vector<Sym> Stub(uint64_t entry) {
  // For entry 0x405010 this gives 0x405030, 0x40500b and 0x405010, all inside the code load of
  // GoodSegs (0x405000 to 0x405100). The list is not in address order.
  return {{"zav_entry_windows", entry + 0x20}, {"zav_entry_macos", entry - 5}, {"zav_entry", entry}};
}

constexpr uint32_t R = kPfR, RX = kPfR | kPfX, RW = kPfR | kPfW;

// The valid layout that the refusal cases alter. Each load has p_offset and p_vaddr equal modulo
// 4096 and shares no page with another. The last has 0x10 bytes in the file but 0x2000 in memory,
// so the two ends can be told apart. The order matters: tests replace headers by index, and the
// expected messages name them by number.
std::vector<Seg> GoodSegs() {
  return {
      {kPtLoad, R, 0, 0x404000, 0x200, 0x200},
      {kPtLoad, RX, 0x1000, 0x405000, 0x100, 0x100},
      {kPtLoad, RW, 0x2000, 0x406000, 0x10, 0x2000},
      {kPtTls, R, 0x2000, 0x406000, 0x10, 0x20},
      {kPtGnuStack, RW, 0, 0, 0, 0},
      {kPtNote, R, 0x100, 0x404100, 0x20, 0x20},
  };
}

// What the builder takes for a loader: an x86-64 ELF executable linked at
// 0x7f000000 with a Mach-O header at byte 320, here no more than the magics.
std::string FakeLoader(size_t size) {
  // The entry is 0x400 into the only load, so it lies inside it at the usual 4000 bytes. That size
  // fits one page, 0x7f000000 to 0x7f001000, the range that the overlap message names. The size
  // must reach at least byte 324 to hold the magic.
  std::string f =
      MakeElf(kEtExec, kEmX86_64, 0x7f000400, {{kPtLoad, kPfR | kPfX, 0, 0x7f000000, size, size}},
              size);
  PutLe(&f, 320, 0xFEEDFACF, 4);
  return f;
}

// The names are what the expected messages start with, "prog: " for the program and "zav: " for
// the loader. The aarch64 fields are left unset, which makes an image without that half.
BuildInputs Inputs(const std::string& program, size_t loader_size = 4000) {
  BuildInputs in;
  in.program = program;
  in.program_name = "prog";
  in.loader = FakeLoader(loader_size);
  in.loader_name = "zav";
  in.zone_dir = kHostZoneDir;
  return in;
}

// 0x405010 is both e_entry and zav_entry, as the builder demands. The file size 0x2010 is where
// the last load's file bytes end, so the symbol table lies beyond all segments.
std::string Good() {
  return WithSymtab(MakeElf(kEtExec, kEmX86_64, 0x405010, GoodSegs(), 0x2010), Stub(0x405010));
}

// Decodes the header statement at `at` of `text`.
std::vector<uint8_t> Statement(const std::string& text, uint64_t at) {
  // A wrong position is reported but does not stop the helper, so callers assert that 64 bytes
  // came back before they read fields from them.
  const std::string head = "printf '";
  EXPECT_EQ(text.compare(at, head.size(), head), 0) << "no statement at " << at;
  size_t consumed = 0;
  return DecodeStatementText(text.substr(at + head.size(), 1024), &consumed);
}

uint64_t Field(const std::vector<uint8_t>& h, size_t at, int width) {
  return GetLe(std::string(h.begin(), h.end()), at, width);
}

std::vector<ElfPhdr> Table(const std::string& image, uint64_t at, uint64_t n) {
  // Wraps the n entries in a minimal ELF header, with the table at byte 64, so that the builder's
  // own parser can read a table from anywhere in an image. Type, machine and entry stay zero and
  // the segments' bytes are absent, so this works only while ParseElfProgram accepts both.
  std::string fake(64, '\0');
  std::memcpy(fake.data(), "\177ELF\2\1", 6);
  PutLe(&fake, 32, 64, 8);
  PutLe(&fake, 54, 56, 2);
  PutLe(&fake, 56, n, 2);
  fake += image.substr(at, n * 56);
  ElfProgram p;
  std::string err;
  EXPECT_TRUE(ParseElfProgram(fake, &p, &err)) << err;
  return p.phdrs;
}

TEST(BuildImage, OuterViewsDescribeTheProgram) {
  std::string prog = Good(), image, err;
  ImageLayout lay;
  ASSERT_TRUE(BuildImage(Inputs(prog), &image, &lay, &err)) << err;

  // These eight bytes are read in two ways: MZ is the DOS magic, and a shell sees a variable
  // assignment whose single-quoted value opens at byte 7 and takes in the binary bytes that
  // follow.
  EXPECT_EQ(image.compare(0, 8, "MZqFpD='"), 0);
  EXPECT_EQ(CheckShellView(image.substr(0, 0x240), true), "");

  // The outer statement: inside the first 8192 bytes, decoding to a header
  // that names the outer table.
  std::vector<uint8_t> h = Statement(image, lay.outer_statement);
  ASSERT_EQ(h.size(), 64u);
  EXPECT_EQ(Field(h, 18, 2), kEmX86_64);
  EXPECT_EQ(Field(h, 24, 8), 0x405010u);
  EXPECT_EQ(Field(h, 32, 8), lay.outer_phdrs);
  EXPECT_EQ(Field(h, 48, 4), 0u);
  EXPECT_EQ(Field(h, 56, 2), lay.outer_phnum);
  // The 300 stands for the text after the statement's start, so that its end and not just its
  // first byte comes before the limit.
  EXPECT_LT(lay.outer_statement + 300, kStatementLimit);

  // Header region at 0x3F0000, the loads at address - 0x3F0000 with the
  // program's bytes there, TLS and the stack kept, the program's note
  // replaced by the image's notes.
  std::vector<ElfPhdr> t = Table(image, lay.outer_phdrs, lay.outer_phnum);
  // Six headers went in and seven come out: the header region is added in front, and the image's
  // notes take the place of the program's note.
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].type, kPtLoad);
  EXPECT_EQ(t[0].offset, 0u);
  EXPECT_EQ(t[0].vaddr, 0x3F0000u);
  // The header region runs right up to the first load: 0x404000 - 0x3F0000 = 0x14000.
  EXPECT_EQ(t[0].filesz, 0x14000u);
  const std::vector<Seg> segs = GoodSegs();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[1 + i].type, kPtLoad);
    EXPECT_EQ(t[1 + i].vaddr, segs[i].vaddr);
    EXPECT_EQ(t[1 + i].offset, segs[i].vaddr - 0x3F0000);
    EXPECT_EQ(image.substr(t[1 + i].offset, segs[i].filesz),
              prog.substr(segs[i].offset, segs[i].filesz));
  }
  EXPECT_EQ(t[4].type, kPtTls);
  EXPECT_EQ(t[4].vaddr, 0x406000u);
  EXPECT_EQ(t[4].offset, 0x16000u);
  EXPECT_EQ(t[5].type, kPtGnuStack);
  EXPECT_EQ(t[6].type, kPtNote);
  EXPECT_EQ(t[6].offset, lay.outer_notes);
  EXPECT_EQ(image.substr(lay.outer_notes, kOuterNotesSize), MakeNotes(true));

  // e_lfanew leads into the inner header, to the PE signature.
  uint64_t lfanew = GetLe(image, 0x3C, 4);
  EXPECT_EQ(lfanew, kInnerHeaderStart + lay.inner_pe);
  EXPECT_EQ(image.compare(lfanew, 4, std::string("PE\0\0", 4)), 0);
  // The PE signature and COFF header take 24 bytes, and ImageBase is 24 bytes into the PE32+
  // optional header. It equals the address of the outer header region, so both views put the
  // program at the same addresses.
  EXPECT_EQ(GetLe(image, lfanew + 24 + 24, 8), 0x3F0000u);  // ImageBase

  // Mach-O header, gzip member, store: where the layout says.
  EXPECT_EQ(GetLe(image, lay.outer_macho, 4), 0xFEEDFACFu);
  // The last load sits at 0x16000 with 0x10 file bytes, and the next 4 KiB boundary is 0x17000.
  // Its memory size does not count here; that would reach 0x18000.
  EXPECT_EQ(lay.program_end, 0x17000u);
  EXPECT_EQ(lay.gzip_loader, lay.program_end);
  // The ten bytes of a gzip header: deflate, no flags, a zero time stamp, then the extra flags and
  // the system. A zero time keeps the output independent of when it was built. The length is given
  // because the literal holds NULs.
  EXPECT_EQ(image.compare(lay.gzip_loader, 10, std::string("\x1f\x8b\x08\0\0\0\0\0\x02\x03", 10)),
            0);
  EXPECT_EQ(lay.store + lay.store_size, image.size());
  // A ZIP end record without a comment is 22 bytes long, so finding its signature there shows that
  // the store closes the image with nothing after it.
  EXPECT_EQ(image.compare(image.size() - 22, 4, "PK\5\6"), 0);
}

TEST(BuildImage, InnerGenerationStandsAlone) {
  std::string image, err;
  ImageLayout lay;
  ASSERT_TRUE(BuildImage(Inputs(Good()), &image, &lay, &err)) << err;
  // From here offsets count from the inner header, as in a file that begins there. The layout's
  // inner_ fields and loader_copy count the same way, so none of them needs kInnerHeaderStart
  // added.
  std::string inner = image.substr(kInnerHeaderStart);
  EXPECT_EQ(inner.compare(0, 8, "MZqFpD='"), 0);
  EXPECT_EQ(CheckShellView(inner.substr(0, 0x240), false), "");
  // Both headers carry the same boot area.
  EXPECT_EQ(inner.substr(0x40, 0x1C0), image.substr(0x40, 0x1C0));
  EXPECT_EQ(GetLe(inner, 0x3C, 4), lay.inner_pe);

  std::vector<uint8_t> h = Statement(inner, lay.inner_statement);
  ASSERT_EQ(h.size(), 64u);
  EXPECT_EQ(Field(h, 32, 8), lay.inner_phdrs);
  EXPECT_EQ(Field(h, 48, 4) & kEfZavModernMask, kEfZavModern);
  // Inside the first 8192 bytes of the inner file, which its loader copy scans.
  EXPECT_LT(lay.inner_statement + 300, kStatementLimit);
  std::vector<ElfPhdr> t = Table(inner, lay.inner_phdrs, Field(h, 56, 2));
  for (const ElfPhdr& p : t) {
    if (p.type == kPtLoad) {
      // Addresses are offset + 0x400000 here but offset + 0x3F0000 in the outer view. The first
      // load, at 0x404000, is thus at 0x4000 in this file and at 0x14000 in the image.
      EXPECT_EQ(p.offset + 0x400000, p.vaddr);
    }
  }
  EXPECT_EQ(t.back().type, kPtNote);
  EXPECT_EQ(inner.substr(t.back().offset, kInnerNotesSize), MakeNotes(false));
  // The plain loader copy, padded to whole 64-byte blocks.
  EXPECT_EQ(lay.loader_copy % 64, 0u);
  // Compares the 4000 bytes that Inputs supplied and not loader_copy_size, which includes the
  // padding.
  EXPECT_EQ(inner.substr(lay.loader_copy, 4000), FakeLoader(4000));
  // The loader copy has to end before 0x4000, where the program's first load begins in the inner
  // file.
  EXPECT_LE(lay.loader_copy + lay.loader_copy_size, 0x4000u);
}

// One refused build. The message is searched for within the error, so it may leave out the start
// or the end. loader_size is varied only where the loader's size is itself the reason for the
// refusal.
struct Refusal {
  const char* name;
  std::string program;
  size_t loader_size;
  const char* message;
};

// Replaces header i, or appends when i is past the end. With(GoodSegs(), 9, v) therefore adds v as
// header 6, which is the number its message must show.
std::vector<Seg> With(std::vector<Seg> s, size_t i, Seg v) {
  if (i < s.size()) {
    s[i] = v;
  } else {
    s.push_back(v);
  }
  return s;
}

// The cases move just enough to break one rule. In "incongruent" the entry moves along to 0x405110
// so that it stays in the code load, while 0x1000 and 0x405100 differ modulo 4096. In "shared
// page" the data starts at 0x405100, exactly where the code ends, so nothing overlaps but the page
// at 0x405000 would need two sets of flags. In "overlap" it starts at 0x405080, inside the code.
TEST(BuildImage, RefusesProgramsThatBreakARule) {
  const uint16_t X = kEmX86_64;
  // Many of these programs come straight from MakeElf and have no symbol table, so they lack the
  // entry stub as well. Their messages therefore also fix an order: header and segment rules are
  // reported before the stub is looked for. The cases about the stub, the loader's pages or the
  // loader's size carry a symbol table. A new case about a later rule needs one too, or the
  // earlier refusal hides it.
  const Refusal cases[] = {
      {"not ELF", std::string(100, 'x'), 4000, "prog: offset 0x0: expected the ELF magic"},
      {"32-bit", std::string("\177ELF\1\1\1") + std::string(100, '\0'), 4000,
       "prog: offset 0x4: EI_CLASS is 1, expected 2 (64-bit)"},
      {"unknown byte order", std::string("\177ELF\2\xfe\1") + std::string(100, '\0'), 4000,
       "prog: offset 0x5: EI_DATA is 254, expected 1 (little-endian)"},
      {"position-independent", MakeElf(kEtDyn, X, 0x405010, GoodSegs(), 0x2010), 4000,
       "prog: offset 0x10: e_type is 3, expected 2 (ET_EXEC)"},
      {"other machine", MakeElf(kEtExec, 183, 0x405010, GoodSegs(), 0x2010), 4000,
       "prog: offset 0x12: e_machine is 183, expected 62"},
      {"interpreter",
       MakeElf(kEtExec, X, 0x405010,
               With(GoodSegs(), 9, {kPtInterp, R, 0x300, 0x404300, 0x10, 0x10}), 0x2010),
       4000, "prog: program header 6 (p_offset 0x300, p_vaddr 0x404300): PT_INTERP"},
      {"dynamic",
       MakeElf(kEtExec, X, 0x405010,
               With(GoodSegs(), 0, {kPtDynamic, RW, 0x300, 0x404300, 0x10, 0x10}), 0x2010),
       4000, "prog: program header 0 (p_offset 0x300, p_vaddr 0x404300): PT_DYNAMIC"},
      {"incongruent",
       MakeElf(kEtExec, X, 0x405110,
               With(GoodSegs(), 1, {kPtLoad, RX, 0x1000, 0x405100, 0x100, 0x100}), 0x2010),
       4000,
       "program header 1 (p_offset 0x1000, p_vaddr 0x405100): p_offset and p_vaddr are not "
       "congruent modulo 4096"},
      {"inside the outer header",
       MakeElf(kEtExec, X, 0x405010, With(GoodSegs(), 0, {kPtLoad, R, 0, 0x400000, 0x200, 0x200}),
               0x2010),
       4000,
       "program header 0 (p_offset 0x0, p_vaddr 0x400000): address = image offset + 0x3f0000 puts "
       "it at image offset 0x10000, which must be at least 0x11000"},
      {"below the image base",
       MakeElf(kEtExec, X, 0x405010, With(GoodSegs(), 0, {kPtLoad, R, 0, 0x200000, 0x200, 0x200}),
               0x2010),
       4000,
       "program header 0 (p_offset 0x0, p_vaddr 0x200000): address = image offset + 0x3f0000 puts "
       "it before the image's start, which must be at least 0x11000"},
      {"overlap",
       MakeElf(kEtExec, X, 0x405010,
               With(GoodSegs(), 2, {kPtLoad, RW, 0x2080, 0x405080, 0x10, 0x100}), 0x2100),
       4000,
       "program header 2 (p_offset 0x2080, p_vaddr 0x405080): overlaps or precedes program header "
       "1"},
      {"shared page",
       MakeElf(kEtExec, X, 0x405010,
               With(GoodSegs(), 2, {kPtLoad, RW, 0x2100, 0x405100, 0x10, 0x100}), 0x2200),
       4000,
       "program header 2 (p_offset 0x2100, p_vaddr 0x405100): shares the page at 0x405000 with "
       "program header 1, whose flags differ"},
      {"entry not executable", MakeElf(kEtExec, X, 0x406000, GoodSegs(), 0x2010), 4000,
       "prog: offset 0x18: e_entry 0x406000 lies in no executable PT_LOAD"},
      {"file size above memory size",
       MakeElf(kEtExec, X, 0x405010,
               With(GoodSegs(), 2, {kPtLoad, RW, 0x2000, 0x406000, 0x10, 0x8}), 0x2010),
       4000,
       "program header 2 (p_offset 0x2000, p_vaddr 0x406000): p_filesz 0x10 exceeds p_memsz 0x8"},
      {"bytes past the end", MakeElf(kEtExec, X, 0x405010, GoodSegs(), 0x2008), 4000,
       "program header 2 (p_offset 0x2000, p_vaddr 0x406000): its 0x10 file bytes run past the end "
       "of the file (0x2008 bytes)"},
      {"loader too big for the inner header", Good(), 16000, "prog: the inner header needs"},
      {"on the loader's pages",
       WithSymtab(MakeElf(kEtExec, X, 0x405010,
                          With(GoodSegs(), 6, {kPtLoad, RW, 0x1ff0, 0x7f000ff0, 0x10, 0x10}),
                          0x2010),
                  Stub(0x405010)),
       4000,
       "prog: program header 6 (p_offset 0x1ff0, p_vaddr 0x7f000ff0): its pages overlap those of "
       "zav (0x7f000000 to 0x7f001000), which the loader keeps mapped"},
      {"no entry stub",
       WithSymtab(MakeElf(kEtExec, X, 0x405010, GoodSegs(), 0x2010), {{"main", 0x405010}}), 4000,
       "prog: no symbol zav_entry in its .symtab: link the program with the entry stub"},
      {"entered past the stub",
       WithSymtab(MakeElf(kEtExec, X, 0x405080, GoodSegs(), 0x2010), Stub(0x405010)), 4000,
       "prog: offset 0x18: e_entry 0x405080 is not zav_entry (0x405010)"},
      {"stub outside the code",
       WithSymtab(MakeElf(kEtExec, X, 0x405010, GoodSegs(), 0x2010),
                  {{"zav_entry", 0x405010}, {"zav_entry_macos", 0x406000}}),
       4000, "prog: symbol zav_entry_macos at 0x406000 lies in no executable PT_LOAD"},
      {"beyond the 32-bit relative addresses",
       MakeElf(kEtExec, X, 0x405010,
               With(GoodSegs(), 2, {kPtLoad, RW, 0x2000, 0x406000, 0x10, 0x100000000}), 0x2010),
       4000,
       "prog: program header 2 (p_offset 0x2000, p_vaddr 0x406000) ends at 0x100406000, more "
       "than 4 GiB above 0x3f0000"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image, err;
    ImageLayout lay;
    // The numbers in the size cases can be followed by hand. 0x400000 - 0x3F0000 = 0x10000 is
    // below the least offset 0x11000. A load at 0x406000 with 4 GiB of memory ends at 0x100406000,
    // which is 0x100016000 above 0x3F0000. A loader of 16000 bytes leaves only 384 of the 0x4000
    // bytes in front of the first load.
    EXPECT_FALSE(BuildImage(Inputs(c.program, c.loader_size), &image, &lay, &err));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// The launcher runs the loader on every first start, and patches its
// Mach-O header in on macOS: a file that can be neither is refused.
TEST(BuildImage, RefusesLoadersThatTheLauncherCannotRun) {
  // Each loader starts as the valid fake and has one value overwritten: e_machine at 18, the
  // Mach-O magic at 320, or p_vaddr, 16 bytes into the first program header. The 800-byte one does
  // hold the magic, so its refusal shows that the magic alone is not enough.
  std::string arm = FakeLoader(4000);
  PutLe(&arm, 18, 183, 2);
  std::string no_macho = FakeLoader(4000);
  PutLe(&no_macho, 320, 0, 4);
  std::string wraps = FakeLoader(4000);
  PutLe(&wraps, 64 + 16, 0xfffffffffffff000, 8);  // p_vaddr of its load
  struct Row {
    const char* name;
    std::string loader;
    const char* message;
  } rows[] = {
      {"empty", "", "zav: offset 0x0: expected the ELF magic"},
      {"a script", "#!/bin/sh\nexit 0\n", "zav: offset 0x0: expected the ELF magic"},
      {"aarch64", arm, "zav: offset 0x10: e_type 2, e_machine 183, expected 2 (ET_EXEC) and 62"},
      {"no Mach-O header", no_macho, "zav: offset 0x140: expected the loader's Mach-O header"},
      {"too short for the patch", FakeLoader(800),
       "zav: offset 0x140: expected the loader's Mach-O header"},
      {"wrapping load", wraps,
       "zav: program header 0 (p_offset 0x0, p_vaddr 0xfffffffffffff000): p_vaddr + p_memsz "
       "overflows"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The program is the valid one throughout, so a refusal can only come from the loader.
    BuildInputs in = Inputs(Good());
    in.loader = r.loader;
    std::string image, err;
    ImageLayout lay;
    EXPECT_FALSE(BuildImage(in, &image, &lay, &err));
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
  }
}

// The aarch64 half: a program linked at 0x800000000 with its pages 32 KiB
// apart, its loader and the Apple-silicon source.
std::vector<Seg> Aarch64Segs() {
  // File offset 0x9000 and address 0x800011000 both leave 0x1000 modulo 0x8000, as pages of 32 KiB
  // require. The code ends at 0x800001200 and the data's page starts at 0x800010000, so they share
  // none. The first load begins at file offset 0 and so maps the ELF header as well.
  return {
      {kPtLoad, RX, 0, 0x800000000, 0x1200, 0x1200},
      {kPtLoad, RW, 0x9000, 0x800011000, 0x20, 0x100},
      {kPtTls, R, 0x9000, 0x800011000, 0x10, 0x20},
      {kPtGnuStack, RW, 0, 0, 0, 0},
      {kPtNote, R, 0x100, 0x800000100, 0x20, 0x20},
  };
}

// Entered at `entry`, its stub's zav_entry at `stub`.
std::string Aarch64Program(uint64_t entry = 0x800000120, uint64_t stub = 0x800000120,
                         std::vector<Seg> segs = Aarch64Segs(), uint16_t machine = kEmAarch64,
                         uint16_t type = kEtExec) {
  // The defaults give a valid program, and each refusal case overrides what it is about. 0x9020 is
  // the end of the data load's file bytes, so the symbol table comes after the part that goes into
  // the image.
  return WithSymtab(MakeElf(type, machine, entry, segs, 0x9020), {{"zav_entry", stub}});
}

BuildInputs Aarch64Inputs(const std::string& program) {
  // Starts from a complete x86-64 build, since the aarch64 half is an addition to it. The loader
  // here is ET_DYN, linked at 0: for this machine the builder takes either executable type, while
  // the x86-64 loader must be ET_EXEC.
  BuildInputs in = Inputs(Good());
  in.aarch64_program = program;
  in.aarch64_program_name = "prog64";
  in.aarch64_loader =
      MakeElf(kEtDyn, kEmAarch64, 0x100, {{kPtLoad, RX, 0, 0, 0x800, 0x800}}, 0x800);
  in.aarch64_loader_name = "zav64";
  in.apple_source = "int main(void) { return 0; }\n";
  in.apple_source_name = "zav-apple.c";
  return in;
}

TEST(BuildImage, CarriesTheAarch64Half) {
  BuildInputs in = Aarch64Inputs(Aarch64Program());
  std::string image, err;
  ImageLayout lay;
  ASSERT_TRUE(BuildImage(in, &image, &lay, &err)) << err;
  // After the x86-64 program, at a multiple of 32 KiB: the program's file
  // up to the end of its last load, marked and without section headers.
  EXPECT_EQ(lay.aarch64_start % 0x8000, 0u);
  EXPECT_GE(lay.aarch64_start, lay.program_end);
  ASSERT_EQ(lay.aarch64_size, 0x9020u);
  std::string copy = image.substr(lay.aarch64_start, lay.aarch64_size);
  // The expected copy is the input cut at 0x9020, which drops the symbol table and section
  // headers. The ELF header must then stop pointing at them: e_shoff is cleared, and the six bytes
  // at 58 clear e_shentsize, e_shnum and e_shstrndx together. The flag at 48 is the mark that the
  // inner x86-64 header carries too.
  std::string want = in.aarch64_program.substr(0, 0x9020);
  PutLe(&want, 40, 0, 8);
  PutLe(&want, 48, kEfZavModern, 4);
  PutLe(&want, 58, 0, 6);
  // Compared with == inside EXPECT_TRUE, so a mismatch does not print two strings of 36 KiB.
  EXPECT_TRUE(copy == want);
  // The aarch64 statement, second in the script, names the outer table.
  std::vector<uint8_t> h = Statement(image, lay.outer_aarch64_statement);
  ASSERT_EQ(h.size(), 64u);
  EXPECT_GT(lay.outer_aarch64_statement, lay.outer_statement);
  EXPECT_LE(lay.outer_aarch64_statement, kStatementLimit);
  EXPECT_EQ(Field(h, 18, 2), kEmAarch64);
  EXPECT_EQ(Field(h, 24, 8), 0x800000120u);
  EXPECT_EQ(Field(h, 32, 8), lay.outer_aarch64_phdrs);
  EXPECT_EQ(Field(h, 48, 4), 0u);
  ASSERT_EQ(Field(h, 56, 2), lay.outer_aarch64_phnum);
  // The outer header read-only just below the program, the loads and the
  // kept headers moved by the program's place, the image's notes.
  std::vector<ElfPhdr> t = Table(image, lay.outer_aarch64_phdrs, lay.outer_aarch64_phnum);
  ASSERT_EQ(t.size(), 6u);
  // The address of image byte 0 in this view: the program's first byte, at image offset
  // aarch64_start, still has to land on 0x800000000. The notes get their address by the same sum.
  const uint64_t head = 0x800000000 - lay.aarch64_start;
  EXPECT_EQ(t[0].type, kPtLoad);
  EXPECT_EQ(t[0].offset, 0u);
  EXPECT_EQ(t[0].vaddr, head);
  // The header region has to cover the table of six entries, 336 bytes, so that the program can
  // read its own program headers in memory.
  EXPECT_LE(lay.outer_aarch64_phdrs + 6 * 56, t[0].filesz);
  const uint32_t types[] = {kPtLoad, kPtLoad, kPtTls, kPtGnuStack};
  const std::vector<Seg> segs = Aarch64Segs();
  for (size_t i = 0; i < 4; ++i) {
    const Seg& g = segs[i];
    EXPECT_EQ(t[i + 1].type, types[i]);
    EXPECT_EQ(t[i + 1].vaddr, g.vaddr);
    // Offsets move while addresses stay, so the data's 0x9000 becomes 0x9000 + aarch64_start. That
    // start is a multiple of 32 KiB, which keeps offset and address congruent. The stack header
    // has no address and keeps offset 0.
    EXPECT_EQ(t[i + 1].offset, g.vaddr ? g.offset + lay.aarch64_start : 0);
    EXPECT_EQ(t[i + 1].memsz, g.memsz);
  }
  EXPECT_EQ(t[5].type, kPtNote);
  EXPECT_EQ(t[5].offset, lay.outer_notes);
  EXPECT_EQ(t[5].vaddr, head + lay.outer_notes);
  // The members in order, right after the program, the store after them.
  EXPECT_EQ(lay.gzip_loader, lay.aarch64_start + lay.aarch64_size);
  EXPECT_EQ(lay.gzip_aarch64_loader, lay.gzip_loader + lay.gzip_loader_size);
  EXPECT_EQ(lay.gzip_apple, lay.gzip_aarch64_loader + lay.gzip_aarch64_loader_size);
  EXPECT_EQ(lay.store, lay.gzip_apple + lay.gzip_apple_size);
  // The search begins at the store, so a match in an earlier part of the image does not count.
  EXPECT_NE(image.find(".symtab.arm64", lay.store), std::string::npos);
}

TEST(BuildImage, RefusesAarch64InputsThatBreakARule) {
  std::vector<Seg> incongruent = Aarch64Segs();
  // 0x800012000 and offset 0x9000 agree modulo 4 KiB but not modulo 32 KiB: the remainders are
  // 0x2000 and 0x1000.
  incongruent[1].vaddr = 0x800012000;
  std::vector<Seg> low = Aarch64Segs();
  // Headers without an address, here the stack's, are skipped because the subtraction would wrap
  // around. The case that uses these segments passes 0x20120 as entry and stub, moved down by the
  // same amount.
  for (Seg& g : low)
    if (g.vaddr) g.vaddr -= 0x7fffe0000;  // first load at 0x20000
  struct Row {
    const char* name;
    BuildInputs in;
    const char* message;
  } rows[] = {
      {"x86-64 program",
       Aarch64Inputs(Aarch64Program(0x800000120, 0x800000120, Aarch64Segs(), kEmX86_64)),
       "prog64: offset 0x12: e_machine is 62, expected 183 (aarch64)"},
      {"position-independent",
       Aarch64Inputs(Aarch64Program(0x800000120, 0x800000120, Aarch64Segs(), kEmAarch64, kEtDyn)),
       "prog64: offset 0x10: e_type is 3, expected 2 (ET_EXEC)"},
      {"pages 4 KiB apart", Aarch64Inputs(Aarch64Program(0x800000120, 0x800000120, incongruent)),
       "prog64: program header 1 (p_offset 0x9000, p_vaddr 0x800012000): p_offset and p_vaddr "
       "are not congruent modulo 32768"},
      // Congruent, but the data begins in the code's last 32 KiB page: a
      // kernel with 16 KiB pages would map that page once, either way
      // wrong, and the loaders refuse such a program there.
      {"data in the code's page",
       [] {
         std::vector<Seg> segs = Aarch64Segs();
         // The TLS header moves with the data load so that it still lies inside it, and the shared
         // page remains the only rule broken.
         segs[1].offset = segs[2].offset = 0x1800;
         segs[1].vaddr = segs[2].vaddr = 0x800001800;
         return Aarch64Inputs(Aarch64Program(0x800000120, 0x800000120, segs));
       }(),
       "prog64: program header 1 (p_offset 0x1800, p_vaddr 0x800001800): shares the page at "
       "0x800000000 with program header 0, whose flags differ"},
      {"entered past the stub", Aarch64Inputs(Aarch64Program(0x800000140, 0x800000120)),
       "prog64: offset 0x18: e_entry 0x800000140 is not zav_entry (0x800000120)"},
      {"no room below for the header", Aarch64Inputs(Aarch64Program(0x20120, 0x20120, low)),
       "leaves no room below it for the image's header region"},
      {"its ELF header not mapped",
       [] {
         std::vector<Seg> segs = Aarch64Segs();
         // Starts 0x100 later but still ends at 0x1200 and still holds the entry at 0x120, so only
         // the unmapped ELF header is left to refuse.
         segs[0] = {kPtLoad, RX, 0x100, 0x800000100, 0x1100, 0x1100};
         return Aarch64Inputs(Aarch64Program(0x800000120, 0x800000120, segs));
       }(),
       "prog64: program header 0 (p_offset 0x100, p_vaddr 0x800000100): the first load must map "
       "the file's start"},
      {"program without its loader",
       [] {
         BuildInputs in = Aarch64Inputs(Aarch64Program());
         // Only the name is cleared and the loader's bytes stay: an empty name is enough for the
         // builder to count the loader as not given.
         in.aarch64_loader_name.clear();
         return in;
       }(),
       "the aarch64 program and the aarch64 loader come together"},
      {"Apple-silicon source alone",
       [] {
         BuildInputs in = Inputs(Good());
         in.apple_source = "int main(void) { return 0; }\n";
         in.apple_source_name = "zav-apple.c";
         return in;
       }(),
       "zav-apple.c: the Apple-silicon loader source needs the aarch64 program"},
      {"an x86-64 loader for aarch64",
       [] {
         BuildInputs in = Aarch64Inputs(Aarch64Program());
         in.aarch64_loader = FakeLoader(4000);
         return in;
       }(),
       "zav64: offset 0x10: e_type 2, e_machine 62, expected 2 or 3 (an executable) and 183"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string image, err;
    ImageLayout lay;
    EXPECT_FALSE(BuildImage(r.in, &image, &lay, &err));
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
  }
}

// A zone file that cannot be read is named by its own path, not the program's.
TEST(BuildImage, NamesTheMissingZoneFile) {
  BuildInputs in = Inputs(Good());
  in.zone_dir = "/nonexistent-zone-dir";
  std::string image, err;
  ImageLayout lay;
  EXPECT_FALSE(BuildImage(in, &image, &lay, &err));
  // Compares the whole text, so it also fixes CET as the first zone file opened and the system's
  // wording for ENOENT.
  EXPECT_EQ(err, "/nonexistent-zone-dir/CET: cannot open: No such file or directory");
}

TEST(CheckShellView, FindsWhatBreaksTheFirstCommand) {
  // Joins the three parts that precede the rest of the script. The second argument of
  // MakeDosHeader is the offset of the PE header; the outer and inner values differ by 0x10000,
  // the distance between the two headers.
  std::string head = MakeDosHeader(true, 0x10C78) + MakeBootArea() + MakeHereDocEnd(true);
  EXPECT_EQ(CheckShellView(head, true), "");

  std::string quote = head;
  // Offset 0x20 lies between the opening quote at 7 and the closing one at 0x28, so the shell
  // would end the value there and run the remaining bytes as commands.
  quote[0x20] = '\'';
  EXPECT_EQ(CheckShellView(quote, true),
            "offset 0x20: single quote inside the quoted value (7 to 0x28)");

  // A body line that is the delimiter alone would end the here-document early.
  std::string early = head;
  std::string line = std::string("\n") + kOuterDelimiter + "\n";
  // Overwrites bytes in place so that everything behind keeps its offset. The newline goes to
  // 0x100, so the delimiter starts at 0x101, the offset reported.
  std::memcpy(early.data() + 0x100, line.data(), line.size());
  EXPECT_EQ(CheckShellView(early, true),
            "offset 0x101: a line of the here-document is its delimiter");

  std::string inner = MakeDosHeader(false, 0xC78) + MakeBootArea() + MakeHereDocEnd(false);
  EXPECT_EQ(CheckShellView(inner, false), "");
  // The boot signature and the partition entry survive the shell's needs.
  EXPECT_EQ(static_cast<uint8_t>(head[0x1FE]), 0x55);
  EXPECT_EQ(static_cast<uint8_t>(head[0x1FF]), 0xAA);
  EXPECT_EQ(static_cast<uint8_t>(head[0x1BE]), 0x80);
  EXPECT_EQ(static_cast<uint8_t>(head[0x1C2]), 0x7F);
}

}  // namespace
