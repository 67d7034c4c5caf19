// The shared ELF64 reader (image/io/elf64.h). Its refusals as a table, each
// row the smallest file that reaches one, with the rows at the exact bounds
// beside it (a table that ends at the file's end and one a byte past it, a
// count at the 16-bit limit). The files are written here with the field
// offsets as plain numbers, not through the reader's names, so that a wrong
// name is caught; and the decoded fields are checked against readelf, a
// reader nobody here wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/io/elf64.h"

namespace {

void Put(std::string* s, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// A file of `size` bytes that starts with an ELF64 little-endian header
// naming phnum entries of phentsize bytes at phoff (the header is cut
// short when size is below 64).
std::string File(uint64_t size, uint64_t phoff, uint16_t phnum, uint16_t phentsize = 56) {
  std::string f(64, '\0');
  f.replace(0, 4, "\177ELF");
  f[4] = 2;
  f[5] = 1;
  f[6] = 1;
  Put(&f, 0x10, 2, 2);         // e_type
  Put(&f, 0x12, 62, 2);        // e_machine
  Put(&f, 0x18, 0x401000, 8);  // e_entry
  Put(&f, 0x20, phoff, 8);
  Put(&f, 0x34, 64, 2);  // e_ehsize
  Put(&f, 0x36, phentsize, 2);
  Put(&f, 0x38, phnum, 2);
  f.resize(size, '\0');
  return f;
}

std::string With(std::string f, size_t at, char c) {
  f[at] = c;
  return f;
}

constexpr uint64_t kMaxTable = 64 + 0xFFFFull * 56;  // 0xFFFF entries after the header

TEST(ParseElfProgram, RefusesEachFaultAtItsBound) {
  const std::string kMagic = "offset 0x0: expected the ELF magic 7f 45 4c 46";
  struct Row {
    const char* name;
    std::string file;
    std::string error;  // "" when the file is read
    size_t phdrs;       // entries read then
  } rows[] = {
      {"empty file", "", kMagic, 0},
      {"header a byte short", File(63, 64, 0), kMagic, 0},
      {"magic wrong in its last byte", With(File(64, 64, 0), 3, 'G'), kMagic, 0},
      {"32-bit class", With(File(64, 64, 0), 4, 1),
       "offset 0x4: EI_CLASS is 1, expected 2 (64-bit)", 0},
      {"big-endian data", With(File(64, 64, 0), 5, 2),
       "offset 0x5: EI_DATA is 2, expected 1 (little-endian)", 0},
      {"entries of 55 bytes", File(64, 64, 1, 55),
       "offset 0x36: e_phentsize is 55, expected 56", 0},
      {"entries of 57 bytes", File(64, 64, 1, 57),
       "offset 0x36: e_phentsize is 57, expected 56", 0},
      {"no entries, any e_phentsize", File(64, 64, 0, 0), "", 0},
      {"e_phoff at the end, no entries", File(64, 64, 0), "", 0},
      {"e_phoff a byte past the end, no entries", File(64, 65, 0),
       "offset 0x20: the program header table at e_phoff 0x41 (0 entries) runs past the end of "
       "the file",
       0},
      {"table ending at the end", File(64 + 56, 64, 1), "", 1},
      {"table a byte past the end", File(64 + 55, 64, 1),
       "offset 0x20: the program header table at e_phoff 0x40 (1 entries) runs past the end of "
       "the file",
       0},
      {"table over the header itself", File(64, 8, 1), "", 1},
      // A sum in 64 bits would wrap to 0 and pass.
      {"table end past 64 bits", File(64, UINT64_MAX - 55, 1),
       "offset 0x20: the program header table at e_phoff 0xffffffffffffffc8 (1 entries) runs "
       "past the end of the file",
       0},
      {"0xffff entries ending at the end", File(kMaxTable, 64, 0xFFFF), "", 0xFFFF},
      {"0xffff entries a byte past the end", File(kMaxTable - 1, 64, 0xFFFF),
       "offset 0x20: the program header table at e_phoff 0x40 (65535 entries) runs past the end "
       "of the file",
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ElfProgram p;
    std::string err;
    EXPECT_EQ(ParseElfProgram(r.file, &p, &err), r.error.empty());
    EXPECT_EQ(err, r.error);
    if (r.error.empty()) {
      EXPECT_EQ(p.phdrs.size(), r.phdrs);
    }
  }
}

TEST(DecodeElf, RefusesBytesPastTheEnd) {
  const std::string b = File(64 + 56, 64, 1);
  ElfHeader h;
  ElfPhdr p;
  EXPECT_TRUE(DecodeElfHeader(b, 56, &h));
  EXPECT_FALSE(DecodeElfHeader(b, 57, &h));
  EXPECT_FALSE(DecodeElfHeader(b, UINT64_MAX - 10, &h));
  EXPECT_TRUE(DecodeElfPhdr(b, 64, &p));
  EXPECT_FALSE(DecodeElfPhdr(b, 65, &p));
  EXPECT_FALSE(DecodeElfPhdr(b, UINT64_MAX - 10, &p));
  EXPECT_TRUE(HasElfMagic(b, 0));
  EXPECT_FALSE(HasElfMagic(b.substr(0, 3), 0));
  EXPECT_FALSE(HasElfMagic(b, UINT64_MAX - 1));
}

// Every field at its own offset and width: each byte of each field differs,
// so a field read at a wrong offset or width reads a different value.
TEST(DecodeElf, ReadsEveryHeaderField) {
  std::string b(64 + 1, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(0x80 + i);
  ElfHeader h;
  ASSERT_TRUE(DecodeElfHeader(b, 1, &h));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(h.ident[i], 0x81 + i);
  EXPECT_EQ(h.type, 0x9291);
  EXPECT_EQ(h.machine, 0x9493);
  EXPECT_EQ(h.version, 0x98979695u);
  EXPECT_EQ(h.entry, 0xa09f9e9d9c9b9a99u);
  EXPECT_EQ(h.phoff, 0xa8a7a6a5a4a3a2a1u);
  EXPECT_EQ(h.shoff, 0xb0afaeadacabaaa9u);
  EXPECT_EQ(h.flags, 0xb4b3b2b1u);
  EXPECT_EQ(h.ehsize, 0xb6b5);
  EXPECT_EQ(h.phentsize, 0xb8b7);
  EXPECT_EQ(h.phnum, 0xbab9);
  EXPECT_EQ(h.shentsize, 0xbcbb);
  EXPECT_EQ(h.shnum, 0xbebd);
  EXPECT_EQ(h.shstrndx, 0xc0bf);
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// readelf -lW's program headers, in table order: offset, vaddr, paddr,
// filesz, memsz and align as it prints them (its flag column is left out:
// it holds spaces).
std::vector<std::vector<uint64_t>> ReadelfPhdrs(const std::string& path) {
  std::vector<std::vector<uint64_t>> out;
  std::istringstream l(Shell("readelf -lW '" + path + "' 2>/dev/null"));
  bool in_table = false;
  for (std::string line; std::getline(l, line);) {
    if (line.find("Type") != std::string::npos && line.find("Offset") != std::string::npos) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (line.empty() || line.find("Section to Segment") != std::string::npos) break;
    std::istringstream w(line);
    std::vector<std::string> t;
    for (std::string s; w >> s;) t.push_back(s);
    if (t.empty() || t[0][0] == '[' || t.size() < 8) continue;
    std::vector<uint64_t> v;
    const size_t columns[] = {1, 2, 3, 4, 5, t.size() - 1};
    for (size_t i : columns) v.push_back(strtoull(t[i].c_str(), nullptr, 16));
    out.push_back(v);
  }
  return out;
}

void ExpectSameAsReadelf(const std::string& path, const std::string& bytes) {
  ElfProgram p;
  std::string err;
  ASSERT_TRUE(ParseElfProgram(bytes, &p, &err)) << err;
  std::vector<std::vector<uint64_t>> want = ReadelfPhdrs(path);
  ASSERT_EQ(p.phdrs.size(), want.size()) << Shell("readelf -lW '" + path + "'");
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("program header " + std::to_string(i));
    const ElfPhdr& q = p.phdrs[i];
    EXPECT_EQ(std::vector<uint64_t>({q.offset, q.vaddr, q.paddr, q.filesz, q.memsz, q.align}),
              want[i]);
  }
  std::string h = Shell("readelf -hW '" + path + "'");
  size_t at = h.find("Entry point address:");
  ASSERT_NE(at, std::string::npos) << h;
  EXPECT_EQ(p.entry, strtoull(h.c_str() + at + 20, nullptr, 16));
}

// This test binary, by its path: /proc/self/exe in a child would name the
// child.
std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// This test binary as the linker wrote it.
TEST(ParseElfProgram, ReadsWhatReadelfReadsInARealProgram) {
  if (Shell("command -v readelf").empty()) GTEST_SKIP() << "no readelf";
  const std::string self = SelfPath();
  ASSERT_FALSE(self.empty());
  ExpectSameAsReadelf(self, ReadAll(self));
}

// Values that fill all 64 bits, so that a field read too narrow shows.
TEST(ParseElfProgram, ReadsWhatReadelfReadsInWideFields) {
  if (Shell("command -v readelf").empty()) GTEST_SKIP() << "no readelf";
  std::string f = File(64 + 2 * 56, 64, 2);
  Put(&f, 0x18, 0x8877665544332211, 8);  // e_entry
  const uint64_t fields[2][8] = {
      {1, 5, 0, 0x0102030405060708, 0x1112131415161718, 64 + 2 * 56, 0x2122232425262728,
       0x1000},
      {0x6474e551, 6, 0x3132333435363738, 0x4142434445464748, 0x5152535455565758,
       0x6162636465666768, 0x7172737475767778, 16}};
  for (int e = 0; e < 2; ++e) {
    size_t at = 64 + 56 * e;
    Put(&f, at, fields[e][0], 4);
    Put(&f, at + 4, fields[e][1], 4);
    for (int k = 2; k < 8; ++k) Put(&f, at + 8 * (k - 1), fields[e][k], 8);
  }
  char path[] = "/tmp/elf64_test.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  bool written = write(fd, f.data(), f.size()) == static_cast<ssize_t>(f.size());
  close(fd);
  if (written) ExpectSameAsReadelf(path, f);
  unlink(path);
  ASSERT_TRUE(written);
  // readelf's table above leaves out the type and flags.
  ElfProgram p;
  std::string err;
  ASSERT_TRUE(ParseElfProgram(f, &p, &err)) << err;
  EXPECT_EQ(p.phdrs[0].type, kPtLoad);
  EXPECT_EQ(p.phdrs[0].flags, kPfR | kPfX);
  EXPECT_EQ(p.phdrs[1].type, kPtGnuStack);
  EXPECT_EQ(p.phdrs[1].flags, kPfR | kPfW);
  EXPECT_EQ(p.type, kEtExec);
  EXPECT_EQ(p.machine, kEmX86_64);
}

// FindElfSymbol against nm on this test binary.
TEST(FindElfSymbol, FindsWhatNmFinds) {
  if (Shell("command -v nm").empty()) GTEST_SKIP() << "no nm";
  const std::string self = SelfPath();
  ASSERT_FALSE(self.empty());
  const std::string bytes = ReadAll(self);
  std::istringstream nm(Shell("nm '" + self + "' | grep ' T main$'"));
  std::string value;
  ASSERT_TRUE(nm >> value) << "nm lists no main";
  uint64_t found = 0;
  ASSERT_TRUE(FindElfSymbol(bytes, "main", &found));
  EXPECT_EQ(found, strtoull(value.c_str(), nullptr, 16));
  EXPECT_FALSE(FindElfSymbol(bytes, "no_such_symbol_here", &found));
  // Without its section headers the file has no symbol table to read.
  std::string cut = bytes;
  Put(&cut, 0x3C, 0, 2);  // e_shnum
  EXPECT_FALSE(FindElfSymbol(cut, "main", &found));
  Put(&cut, 0x3C, 0xFFFF, 2);
  EXPECT_FALSE(FindElfSymbol(cut, "main", &found));
}

}  // namespace
