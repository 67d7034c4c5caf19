// zavtool info IMAGE: every view of an image as a table of regions (offset,
// size, region, who reads it), the decoded headers of each view, and a check
// of every rule of the format that can be checked from the file alone.
//
// Nothing is taken from a fixed layout: the header statements are found the
// way the loader finds them, the program header tables through their
// e_phoff, the gzip members and Mach-O headers through the layout numbers in
// the launcher scripts, the PE header through e_lfanew, the inner header at
// the start of the x86-64 program, the store through its end record.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "image/commands.h"
#include "image/dos_header.h"
#include "image/le_bytes.h"
#include "image/statement.h"
#include "runtime/zipstore.h"

namespace {

constexpr uint64_t kScanLimit = 8192;   // what the loader reads and scans
constexpr uint64_t kInnerBase = 0x10000;  // the outer header fills the first 64 KiB
constexpr uint64_t kX86Bias = 0x3F0000;  // address = file offset + bias
constexpr uint16_t kMachineX86 = 62;
constexpr uint16_t kMachineArm = 183;
constexpr uint32_t kModern = 0x0101CA75;
constexpr uint32_t kModernMask = 0x1FFFFFF;
constexpr uint32_t kPtLoadType = 1;
constexpr uint32_t kPtNoteType = 4;

const char* const kMagics[] = {"MZqFpD='", "pqwhnx='", "ZAVDBG='"};

struct Region {
  uint64_t offset;
  uint64_t size;
  std::string name;
  std::string readers;
};

struct Phdr {
  uint32_t type, flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

struct Ehdr {
  uint8_t ident[16];
  uint16_t type, machine;
  uint32_t version, flags;
  uint64_t entry, phoff, shoff;
  uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};

struct Statement {
  uint64_t offset;      // of "printf '"
  uint64_t end;         // one past the closing quote (or where decoding stopped)
  bool closed;          // the closing quote was reached
  std::string decoded;  // the bytes
};

// A layout number of a launcher script: its value and where its field is.
struct ScriptNumber {
  uint64_t value;
  uint64_t offset;  // of the first digit, in the file
};

struct Member {
  uint64_t offset, size;
  std::string role;   // what the script extracts it as
  std::string data;   // decompressed
};

class Inspector {
 public:
  Inspector(std::string path, std::string bytes) : path_(std::move(path)), b_(std::move(bytes)) {}

  void Run();
  void Print(FILE* out) const;
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  uint64_t U(uint64_t off, int width) const {
    return InsideRange(off, width, b_.size()) ? GetLe(b_, off, width) : 0;
  }
  bool Inside(uint64_t off, uint64_t len) const { return InsideRange(off, len, b_.size()); }
  void Broken(uint64_t off, const std::string& what) {
    problems_.push_back(path_ + ": " + HexString(off) + ": " + what);
  }
  void Expect(bool ok, uint64_t off, const std::string& what) {
    if (!ok) Broken(off, what);
  }
  void ExpectEq(uint64_t found, uint64_t want, uint64_t off, const std::string& field) {
    if (found != want)
      Broken(off, field + ": expected " + HexString(want) + ", found " + HexString(found));
  }
  void Add(std::vector<Region>* table, uint64_t off, uint64_t size, std::string name,
           std::string readers) {
    table->push_back({off, size, std::move(name), std::move(readers)});
  }
  void Line(const std::string& s) { details_ += s + "\n"; }

  void Dos(uint64_t base, bool outer);
  bool Script(uint64_t base, bool outer, uint64_t* start, uint64_t* end);
  std::vector<Statement> FindStatements(uint64_t from, uint64_t to, uint64_t limit);
  void CheckStatement(const Statement& s, uint64_t limit);
  Ehdr DecodeHeader(const std::string& h) const;
  void DescribeHeader(const Statement& s, const Ehdr& e, const std::string& label);
  std::vector<Phdr> Table(uint64_t base, const Ehdr& e, const std::string& label,
                          std::vector<Region>* regions, bool x86);
  void Notes(uint64_t off, uint64_t size, bool outer);
  void Macho(uint64_t off, uint64_t size, uint64_t base, const std::string& label);
  void Pe(uint64_t off);
  void Members(uint64_t script_start, uint64_t script_end);
  void Inner(uint64_t base);
  void Store();
  std::vector<ScriptNumber> Numbers(uint64_t start, uint64_t end, const std::string& pattern,
                                    int width);

  std::string path_;
  std::string b_;
  std::vector<Region> regions_;        // whole file
  std::vector<Region> inner_regions_;  // inner header, offsets from its start
  std::vector<std::string> problems_;
  std::string details_;
  std::vector<Member> members_;
  uint64_t program_start_ = 0, program_end_ = 0;  // x86-64 program in the file
  uint64_t inner_base_ = 0;
  bool assimilated_ = false;
};

std::string Hex(uint64_t v) { return HexString(v); }

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  return out;
}

// A decimal layout number; values too large for 64 bits saturate (and then
// fail the range checks that follow).
uint64_t Decimal(const std::string& digits) {
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    if (v > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

bool IsMagic(const std::string& b, uint64_t off) {
  for (const char* m : kMagics)
    if (b.compare(off, 8, m) == 0) return true;
  return false;
}

// ---------------------------------------------------------------------------
// DOS header and shell view

void Inspector::Dos(uint64_t base, bool outer) {
  const char* gen = outer ? "outer" : "inner";
  std::vector<Region>* table = outer ? &regions_ : &inner_regions_;
  uint64_t rel = outer ? 0 : base;
  Add(table, base - rel, 64, std::string(gen) + " DOS header: magic, DOS fields, here-document opener, e_lfanew",
      outer ? "Windows, shells, loader, run time" : "shells, loader (when it starts a file)");
  Add(table, base - rel + 0x40, 0x1C0, "real-mode start-up code, partition table, boot signature",
      "PC firmware");
  Line("== " + std::string(gen) + " DOS header at " + Hex(base) + ": magic \"" +
       Printable(b_.substr(base, 8)) + "\"");
  if (b_.compare(base, 2, "MZ") != 0) {
    Line("   (no DOS signature: not a Windows executable)");
    return;
  }
  struct Field { const char* name; uint64_t off; int width; uint64_t outer_want, inner_want; };
  const Field fields[] = {
      {"e_cparhdr", 0x08, 2, 0x0A0A, 0x000A}, {"e_minalloc", 0x0A, 2, 0x1000, 0x1000},
      {"e_maxalloc", 0x0C, 2, 0xF800, 0xF800}, {"e_ss", 0x0E, 2, 0, 0},
      {"e_sp", 0x10, 2, 0, 0},                 {"e_csum", 0x12, 2, 0, 0},
      {"e_ip", 0x14, 2, 0x0100, 0x0100},       {"e_cs", 0x16, 2, 0x0800, 0x0800},
      {"e_lfarlc", 0x18, 2, 0x0040, 0x0040},   {"e_ovno", 0x1A, 2, 0, 0},
      {"e_oeminfo", 0x26, 2, 0, 0},
  };
  for (const Field& f : fields) {
    uint64_t v = U(base + f.off, f.width);
    Line("   " + std::string(f.name) + " = " + Hex(v));
    ExpectEq(v, outer ? f.outer_want : f.inner_want, base + f.off, std::string(gen) + " DOS " + f.name);
  }
  Expect(U(base + 0x1C, 8) == 0, base + 0x1C, std::string(gen) + " DOS e_res: expected zero bytes");
  if (outer) ExpectEq(U(0x24, 2), 0, 0x24, "outer DOS e_oemid");
  uint64_t lfanew = U(base + 0x3C, 4);
  Line("   e_lfanew = " + Hex(lfanew) + (outer ? " (the PE header)" : " (inner offset of the PE header)"));
  if (!outer) {
    uint64_t outer_lfanew = U(0x3C, 4);
    if (b_.compare(0, 2, "MZ") == 0)
      ExpectEq(base + lfanew, outer_lfanew, base + 0x3C,
               "inner e_lfanew: expected to name the PE header the outer one names");
  }
  ExpectEq(U(base + 0x1FE, 2), 0xAA55, base + 0x1FE, std::string(gen) + " boot signature");
  if (!outer) {
    Expect(b_.compare(base + 0x40, 0x1C0, b_, 0x40, 0x1C0) == 0, base + 0x40,
           "inner boot area: expected the same bytes as the outer header's 0x40 to 0x1ff");
  }
  std::string head = b_.substr(base, std::min<uint64_t>(b_.size() - base, 0x400));
  std::string shell = CheckShellView(head, outer);
  if (!shell.empty()) Broken(base, std::string(gen) + " shell view: " + shell);
}

// Finds the script after the here-document's end: [start, end) from the
// empty line or first command to the end of its last line.
bool Inspector::Script(uint64_t base, bool outer, uint64_t* start, uint64_t* end) {
  std::string hd = MakeHereDocEnd(outer);
  uint64_t at = base + 0x200;
  if (b_.compare(at, hd.size(), hd) != 0) {
    Broken(at, std::string(outer ? "outer" : "inner") +
                   " here-document end: expected the delimiter line and the comment line \"#'\\\"\"");
    return false;
  }
  std::vector<Region>* table = outer ? &regions_ : &inner_regions_;
  uint64_t rel = outer ? 0 : base;
  Add(table, at - rel, hd.size(), "end of the here-document (delimiter line) and a comment line", "shells");
  *start = at + hd.size();
  // The outer script ends with the "lacks support" exit, the inner one with
  // a bare exit after the replacement by the native copy.
  const std::string last = outer ? "\nexit 127\n" : "\nexec \"$t\" \"$@\"\nexit\n";
  size_t p = b_.find(last, *start);
  if (p == std::string::npos || p - *start > 0x10000) {
    Broken(*start, std::string(outer ? "outer" : "inner") + " launcher script: no last line \"" +
                       last.substr(1, last.size() - 2) + "\" found");
    return false;
  }
  *end = p + last.size();
  return true;
}

// The loader's header scan over [from, to), reading no further than limit.
std::vector<Statement> Inspector::FindStatements(uint64_t from, uint64_t to, uint64_t limit) {
  std::vector<Statement> found;
  limit = std::min<uint64_t>(limit, b_.size());
  for (uint64_t p = from; p + 8 <= to && p + 8 <= limit;) {
    if (b_.compare(p, 8, "printf '") != 0) {
      ++p;
      continue;
    }
    // Decode while at least four bytes of data remain.
    Statement s{p, p + 8, false, ""};
    uint64_t i = p + 8;
    while (i + 4 <= limit && s.decoded.size() < kScanLimit) {
      unsigned char c = static_cast<unsigned char>(b_[i]);
      if (c == '\'') {
        ++i;
        s.closed = true;
        break;
      }
      if (c == '\\' && b_[i + 1] >= '0' && b_[i + 1] <= '7') {
        unsigned v = 0;
        int n = 0;
        ++i;
        while (n < 3 && i + 4 <= limit + 3 && b_[i] >= '0' && b_[i] <= '7') {
          v = v * 8 + static_cast<unsigned>(b_[i] - '0');
          ++i;
          ++n;
        }
        s.decoded += static_cast<char>(v & 0xFF);
        continue;
      }
      s.decoded += static_cast<char>(c);
      ++i;
    }
    s.end = i;
    found.push_back(s);
    p = i + 1;  // two bytes after the last one consumed
  }
  return found;
}

void Inspector::CheckStatement(const Statement& s, uint64_t limit) {
  std::string where = "header statement at " + Hex(s.offset);
  if (!s.closed) {
    Broken(s.offset, where + ": expected its closing quote at or before " + Hex(limit - 4) +
                         " (decoding stops 3 bytes before the end of the first " +
                         std::to_string(limit) + " bytes)");
    return;
  }
  if (s.decoded.size() != 64)
    Broken(s.offset, where + ": expected 64 decoded bytes, found " + std::to_string(s.decoded.size()));
  std::string text = b_.substr(s.offset + 8, s.end - s.offset - 8);
  std::string why = CheckStatementText(text);
  if (!why.empty()) Broken(s.offset + 8, where + ": printf and the loader decode it differently: " + why);
  Expect(b_.compare(s.end, 5, " >&7\n") == 0, s.end,
         where + ": expected \" >&7\" and the end of the line after the closing quote");
}

Ehdr Inspector::DecodeHeader(const std::string& h) const {
  Ehdr e{};
  for (int i = 0; i < 16; ++i) e.ident[i] = static_cast<uint8_t>(h[i]);
  e.type = static_cast<uint16_t>(GetLe(h, 16, 2));
  e.machine = static_cast<uint16_t>(GetLe(h, 18, 2));
  e.version = static_cast<uint32_t>(GetLe(h, 20, 4));
  e.entry = GetLe(h, 24, 8);
  e.phoff = GetLe(h, 32, 8);
  e.shoff = GetLe(h, 40, 8);
  e.flags = static_cast<uint32_t>(GetLe(h, 48, 4));
  e.ehsize = static_cast<uint16_t>(GetLe(h, 52, 2));
  e.phentsize = static_cast<uint16_t>(GetLe(h, 54, 2));
  e.phnum = static_cast<uint16_t>(GetLe(h, 56, 2));
  e.shentsize = static_cast<uint16_t>(GetLe(h, 58, 2));
  e.shnum = static_cast<uint16_t>(GetLe(h, 60, 2));
  e.shstrndx = static_cast<uint16_t>(GetLe(h, 62, 2));
  return e;
}

void Inspector::DescribeHeader(const Statement& s, const Ehdr& e, const std::string& label) {
  Line("== " + label + " header statement at " + Hex(s.offset) + " (" + std::to_string(s.end - s.offset) +
       " bytes up to the closing quote)");
  Line("   ident " + Printable(s.decoded.substr(0, 4)) + " class " + std::to_string(e.ident[4]) +
       " data " + std::to_string(e.ident[5]) + " version " + std::to_string(e.ident[6]) +
       " OS/ABI " + std::to_string(e.ident[7]));
  Line("   e_type " + std::to_string(e.type) + "  e_machine " + std::to_string(e.machine) +
       "  e_version " + std::to_string(e.version) + "  e_entry " + Hex(e.entry));
  Line("   e_phoff " + Hex(e.phoff) + "  e_shoff " + Hex(e.shoff) + "  e_flags " + Hex(e.flags) +
       "  e_ehsize " + std::to_string(e.ehsize) + "  e_phentsize " + std::to_string(e.phentsize) +
       "  e_phnum " + std::to_string(e.phnum));
  std::string w = label + " header statement at " + Hex(s.offset) + ": ";
  static const uint8_t ident[8] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 9};
  for (int i = 0; i < 8; ++i) ExpectEq(e.ident[i], ident[i], s.offset, w + "e_ident[" + std::to_string(i) + "]");
  for (int i = 8; i < 16; ++i) ExpectEq(e.ident[i], 0, s.offset, w + "e_ident[" + std::to_string(i) + "]");
  ExpectEq(e.type, 2, s.offset, w + "e_type");
  ExpectEq(e.version, 1, s.offset, w + "e_version");
  ExpectEq(e.shoff, 0, s.offset, w + "e_shoff");
  ExpectEq(e.ehsize, 64, s.offset, w + "e_ehsize");
  ExpectEq(e.phentsize, 56, s.offset, w + "e_phentsize");
  ExpectEq(e.shentsize, 0, s.offset, w + "e_shentsize");
  ExpectEq(e.shnum, 0, s.offset, w + "e_shnum");
  ExpectEq(e.shstrndx, 0, s.offset, w + "e_shstrndx");
  Expect(e.phnum > 0, s.offset, w + "e_phnum: expected at least one program header");
}

// Reads and checks the program header table that a statement names; base
// is the file offset that its offsets count from.
std::vector<Phdr> Inspector::Table(uint64_t base, const Ehdr& e, const std::string& label,
                                   std::vector<Region>* regions, bool x86) {
  std::vector<Phdr> t;
  uint64_t at = base + e.phoff;
  uint64_t size = uint64_t{e.phnum} * 56;
  std::string w = label + " program header table at " + Hex(at);
  if (!Inside(at, size)) {
    Broken(at, w + ": expected " + std::to_string(e.phnum) + " entries inside the file");
    return t;
  }
  uint64_t rel = regions == &inner_regions_ ? base : 0;
  Add(regions, at - rel, size, label + " program header table, " + std::to_string(e.phnum) + " entries",
      regions == &inner_regions_ ? "loader (when the inner header starts a file)"
      : x86                      ? "loader; kernels after assimilation"
                                            : "aarch64 loader; kernels after assimilation");
  Line("== " + w);
  Line("   #  type        flags offset      vaddr         paddr         filesz      memsz       align");
  bool entry_mapped = false;
  for (uint16_t i = 0; i < e.phnum; ++i) {
    uint64_t q = at + 56 * i;
    Phdr p{static_cast<uint32_t>(U(q, 4)), static_cast<uint32_t>(U(q + 4, 4)), U(q + 8, 8), U(q + 16, 8),
           U(q + 24, 8), U(q + 32, 8), U(q + 40, 8), U(q + 48, 8)};
    t.push_back(p);
    char line[200];
    std::snprintf(line, sizeof line, "   %-2u 0x%-9x %-5u 0x%-9llx 0x%-11llx 0x%-11llx 0x%-9llx 0x%-9llx 0x%llx",
                  i + 1, p.type, p.flags, (unsigned long long)p.offset, (unsigned long long)p.vaddr,
                  (unsigned long long)p.paddr, (unsigned long long)p.filesz, (unsigned long long)p.memsz,
                  (unsigned long long)p.align);
    Line(line);
    std::string we = w + ", entry " + std::to_string(i + 1);
    Expect(p.type != 2 && p.type != 3, q, we + ": PT_DYNAMIC and PT_INTERP are refused by the loader");
    if (p.type != kPtLoadType) continue;
    Expect(p.filesz <= p.memsz, q + 32, we + ": expected p_filesz <= p_memsz");
    Expect(Inside(base + p.offset, p.filesz), q + 8, we + ": expected the segment's file bytes inside the file");
    bool pow2 = p.align != 0 && (p.align & (p.align - 1)) == 0;
    Expect(pow2, q + 48, we + ": expected p_align a power of two");
    if (pow2)
      Expect((p.offset - p.vaddr) % p.align == 0, q + 8,
             we + ": expected p_offset and p_vaddr congruent modulo p_align " + Hex(p.align));
    if (x86 && regions == &regions_)
      ExpectEq(p.vaddr - p.offset, kX86Bias, q + 16, we + ": p_vaddr - p_offset (address = offset + 0x3f0000)");
    if (x86 && regions == &inner_regions_)
      ExpectEq(p.vaddr - (base + p.offset), kX86Bias, q + 16,
               we + ": p_vaddr - file offset (address = offset + 0x3f0000)");
    if ((p.flags & 1) && e.entry >= p.vaddr && e.entry - p.vaddr < p.memsz) entry_mapped = true;
  }
  Expect(entry_mapped, at, w + ": expected e_entry " + Hex(e.entry) + " inside an executable PT_LOAD");
  // After assimilation the kernel gives the program AT_PHDR from this table's
  // place, which is right only when a PT_LOAD maps the table itself.
  if (x86 && regions == &regions_) {
    bool mapped = false;
    for (const Phdr& p : t)
      mapped = mapped || (p.type == kPtLoadType && p.offset <= e.phoff && e.phoff - p.offset <= p.filesz &&
                          size <= p.filesz - (e.phoff - p.offset));
    Expect(mapped, at, w + ": expected inside the file bytes of a PT_LOAD (the kernel's AT_PHDR after assimilation)");
  }
  return t;
}

void Inspector::Notes(uint64_t off, uint64_t size, bool outer) {
  std::string w = std::string(outer ? "outer" : "inner") + " notes at " + Hex(off);
  if (!Inside(off, size)) {
    Broken(off, w + ": expected inside the file");
    return;
  }
  Line("== " + w + ", " + std::to_string(size) + " bytes");
  struct Want { const char* name; uint32_t desc; } wants[] = {
      {"ZAV", 110000000}, {"OpenBSD", 0}, {"NetBSD", 901000000}};
  size_t k = outer ? 0 : 1;
  uint64_t p = off;
  while (p + 12 <= off + size) {
    uint64_t namesz = U(p, 4), descsz = U(p + 4, 4), type = U(p + 8, 4);
    uint64_t name_at = p + 12, desc_at = name_at + AlignUp(namesz, 4);
    uint64_t next = desc_at + AlignUp(descsz, 4);
    if (namesz == 0 || next > off + size) {
      Broken(p, w + ": expected a note inside its PT_NOTE range");
      return;
    }
    std::string name = b_.substr(name_at, namesz - 1);
    uint64_t desc = descsz >= 4 ? U(desc_at, 4) : 0;
    Line("   " + Hex(p) + "  \"" + name + "\"  type " + std::to_string(type) + "  descriptor " +
         std::to_string(desc));
    if (k < 3) {
      Expect(name == wants[k].name, p, w + ": expected the note \"" + wants[k].name + "\" here, found \"" +
                                           Printable(name) + "\"");
      Expect(type == 1 && descsz == 4 && desc == wants[k].desc, p,
             w + ": note \"" + wants[k].name + "\": expected type 1 and descriptor " +
                 std::to_string(wants[k].desc));
    }
    ++k;
    p = next;
  }
  Expect(k == 3, off, w + ": expected " + std::string(outer ? "three notes" : "two notes"));
}

void Inspector::Macho(uint64_t off, uint64_t size, uint64_t base, const std::string& label) {
  std::string w = label + " Mach-O header at " + Hex(off);
  if (!Inside(off, size) || size < 32) {
    Broken(off, w + ": expected " + std::to_string(size) + " bytes inside the file");
    return;
  }
  Line("== " + w + ", " + std::to_string(size) + " bytes");
  ExpectEq(U(off, 4), 0xFEEDFACF, off, w + ": magic");
  ExpectEq(U(off + 4, 4), 0x01000007, off + 4, w + ": cputype");
  ExpectEq(U(off + 12, 4), 2, off + 12, w + ": filetype");
  uint64_t ncmds = U(off + 16, 4), sizeofcmds = U(off + 20, 4);
  ExpectEq(32 + sizeofcmds, size, off + 20, w + ": 32 + sizeofcmds (the size the launcher copies)");
  uint64_t p = off + 32, end = off + std::min(size, 32 + sizeofcmds);
  uint64_t rip = 0;
  std::vector<std::pair<uint64_t, uint64_t>> exec_ranges;
  for (uint64_t i = 0; i < ncmds; ++i) {
    uint64_t cmd = U(p, 4), cmdsize = U(p + 4, 4);
    if (cmdsize < 8 || p + cmdsize > end) {
      Broken(p, w + ": load command " + std::to_string(i + 1) + " runs past sizeofcmds");
      return;
    }
    if (cmd == 0x19) {
      std::string name = b_.substr(p + 8, 16);
      name = name.substr(0, name.find('\0'));
      uint64_t vmaddr = U(p + 24, 8), vmsize = U(p + 32, 8), fileoff = U(p + 40, 8), filesize = U(p + 48, 8);
      uint64_t initprot = U(p + 60, 4);
      Line("   LC_SEGMENT_64 " + name + ": address " + Hex(vmaddr) + ", size " + Hex(vmsize) + ", file " +
           Hex(fileoff) + " +" + Hex(filesize) + ", protection " + std::to_string(U(p + 56, 4)) + "/" +
           std::to_string(initprot));
      if (filesize != 0) {
        ExpectEq(vmaddr - (base + fileoff), kX86Bias, p + 24,
                 w + ": segment " + name + ": address - file offset (address = offset + 0x3f0000)");
        Expect(Inside(base + fileoff, filesize), p + 40, w + ": segment " + name + ": expected inside the file");
        Expect(filesize <= vmsize, p + 48, w + ": segment " + name + ": expected filesize <= vmsize");
      }
      if (initprot & 4) exec_ranges.push_back({vmaddr, vmsize});
    } else if (cmd == 5) {
      rip = U(p + 16 + 16 * 8, 8);
      Line("   LC_UNIXTHREAD: flavour " + std::to_string(U(p + 8, 4)) + ", rip " + Hex(rip));
    } else {
      Line("   load command " + Hex(cmd) + ", " + std::to_string(cmdsize) + " bytes");
    }
    p += cmdsize;
  }
  bool ok = false;
  for (auto& r : exec_ranges) ok = ok || (rip >= r.first && rip - r.first < r.second);
  Expect(ok, off, w + ": expected the thread's rip " + Hex(rip) + " inside an executable segment");
}

void Inspector::Pe(uint64_t off) {
  std::string w = "PE header at " + Hex(off);
  if (!Inside(off, 24 + 0x80) || b_.compare(off, 4, std::string("PE\0\0", 4)) != 0) {
    Broken(off, w + ": expected the signature \"PE\" and two zero bytes where e_lfanew points");
    return;
  }
  uint64_t nsec = U(off + 6, 2), optsize = U(off + 20, 2);
  uint64_t opt = off + 24;
  uint64_t entry = U(opt + 16, 4), base = U(opt + 24, 8);
  uint64_t sec = opt + optsize;
  uint64_t hsize = sec + 40 * nsec - off;
  if (inner_base_ != 0) Add(&inner_regions_, off - inner_base_, hsize, "PE header: signature, COFF, optional header, sections", "Windows");
  Line("== " + w + ", " + std::to_string(hsize) + " bytes: machine " + Hex(U(off + 4, 2)) + ", " +
       std::to_string(nsec) + " sections, entry " + Hex(entry) + ", image base " + Hex(base) +
       ", size of image " + Hex(U(opt + 56, 4)) + ", size of headers " + Hex(U(opt + 60, 4)));
  ExpectEq(U(off + 4, 2), 0x8664, off + 4, w + ": Machine");
  ExpectEq(U(opt, 2), 0x20B, opt, w + ": optional header magic (PE32+)");
  ExpectEq(base, kX86Bias, opt + 24, w + ": ImageBase");
  if (!Inside(sec, 40 * nsec)) {
    Broken(sec, w + ": expected the section table inside the file");
    return;
  }
  bool entry_ok = false;
  for (uint64_t i = 0; i < nsec; ++i) {
    uint64_t s = sec + 40 * i;
    std::string name = b_.substr(s, 8);
    name = name.substr(0, name.find('\0'));
    uint64_t vsize = U(s + 8, 4), rva = U(s + 12, 4), rawsize = U(s + 16, 4), raw = U(s + 20, 4);
    uint64_t ch = U(s + 36, 4);
    Line("   " + name + ": address " + Hex(rva) + ", virtual size " + Hex(vsize) + ", file " + Hex(raw) + " +" +
         Hex(rawsize) + ", characteristics " + Hex(ch));
    if (inner_base_ != 0 && raw >= inner_base_)
      Add(&inner_regions_, raw - inner_base_, rawsize, "PE section " + name, "every x86-64 reader");
    ExpectEq(raw, rva, s + 20, w + ": section " + name + ": file offset (expected equal to its relative address)");
    Expect(Inside(raw, rawsize), s + 16, w + ": section " + name + ": expected inside the file");
    if ((ch & 0x20000000) && entry >= rva && entry - rva < vsize) entry_ok = true;
  }
  Expect(entry_ok, opt + 16, w + ": expected AddressOfEntryPoint " + Hex(entry) + " inside an executable section");
}

// Layout numbers of a script that match pattern (one capture group per
// number); each must fill its field of `width` digits and spaces.
std::vector<ScriptNumber> Inspector::Numbers(uint64_t start, uint64_t end, const std::string& pattern,
                                             int width) {
  std::vector<ScriptNumber> out;
  std::string text = b_.substr(start, end - start);
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    for (size_t g = 1; g < it->size(); ++g) {
      uint64_t at = start + static_cast<uint64_t>(it->position(g));
      std::string field = (*it)[g].str();
      size_t digits = field.find(' ');
      out.push_back({Decimal(field), at});
      Expect(field.size() == static_cast<size_t>(width), at,
             "launcher script: layout number \"" + field.substr(0, digits) + "\": expected digits and spaces " +
                 std::to_string(width) + " characters wide, found " + std::to_string(field.size()));
    }
  }
  return out;
}

void Inspector::Members(uint64_t start, uint64_t end) {
  // skip=N count=N bs=1 ... | gzip -dc >"$t..."
  std::string text = b_.substr(start, end - start);
  std::regex re("skip=([0-9]+ *)count=([0-9]+ *)bs=1 2>/dev/null \\| gzip -dc >\"\\$t(\\.c)?\\.\\$\\$\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    uint64_t at = start + static_cast<uint64_t>(it->position(0));
    std::string skip = (*it)[1].str(), count = (*it)[2].str();
    for (const std::string& f : {skip, count})
      Expect(f.size() == 11, at, "outer launcher script: layout number \"" + f.substr(0, f.find(' ')) +
                                     "\": expected digits and spaces 11 characters wide");
    Member m{Decimal(skip), Decimal(count), (*it)[3].matched ? "loader source" : "loader", ""};
    bool seen = false;
    for (auto& o : members_) seen = seen || (o.offset == m.offset && o.size == m.size);
    if (!seen) members_.push_back(m);
  }
  std::sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) { return a.offset < b.offset; });
  Line("== gzip members named by the outer launcher script");
  uint64_t prev_end = 0;
  for (size_t k = 0; k < members_.size(); ++k) {
    Member& m = members_[k];
    std::string w = "gzip member " + std::to_string(k + 1) + " at " + Hex(m.offset) + " (" + std::to_string(m.offset) + ")";
    if (!Inside(m.offset, m.size) || m.size < 18) {
      Broken(m.offset, w + ": expected " + std::to_string(m.size) + " bytes inside the file");
      continue;
    }
    if (prev_end != 0) ExpectEq(m.offset, prev_end, m.offset, w + ": offset (expected right after the previous member)");
    prev_end = m.offset + m.size;
    static const uint8_t head[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3};
    Expect(b_.compare(m.offset, 10, std::string(reinterpret_cast<const char*>(head), 10)) == 0, m.offset,
           w + ": expected the header 1f 8b 08 00 00000000 02 03");
    z_stream z{};
    inflateInit2(&z, 16 + MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(&b_[m.offset]);
    z.avail_in = static_cast<uInt>(m.size);
    int rc = Z_OK;
    char buf[65536];
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      m.data.append(buf, sizeof buf - z.avail_out);
      if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
    }
    uint64_t used = z.total_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
      Broken(m.offset, w + ": expected a complete gzip member of " + std::to_string(m.size) + " bytes");
      continue;
    }
    ExpectEq(used, m.size, m.offset, w + ": bytes of the member (the script's count)");
    std::string what = m.role;
    if (m.role == "loader" && m.data.compare(0, 4, "\x7F" "ELF") == 0)
      what = GetLe(m.data, 18, 2) == kMachineX86 ? "x86-64 loader" : "aarch64 loader";
    m.role = what;
    Line("   " + std::to_string(k + 1) + ": " + Hex(m.offset) + " (" + std::to_string(m.offset) + "), " +
         std::to_string(m.size) + " bytes, " + std::to_string(m.data.size()) + " decompressed: " + what);
    Add(&regions_, m.offset, m.size, "gzip member " + std::to_string(k + 1) + ": " + what, "launcher");
    if (what == "x86-64 loader")
      Expect(m.data.size() >= 832 && GetLe(m.data, 320, 4) == 0xFEEDFACF, m.offset,
             w + ": expected the x86-64 loader's Mach-O header at byte 320");
  }
  Expect(!members_.empty() && members_[0].role == "x86-64 loader", start,
         "outer launcher script: expected gzip member 1 to be the x86-64 loader");
}

void Inspector::Inner(uint64_t base) {
  inner_base_ = base;
  Line("");
  Line("==== inner header at " + Hex(base) + " (offsets below count from there unless marked)");
  Dos(base, false);
  uint64_t s0 = 0, s1 = 0;
  if (!Script(base, false, &s0, &s1)) return;
  std::vector<Statement> st = FindStatements(s0, s1, s1 + 4);
  Add(&inner_regions_, s0 - base, s1 - s0,
      "launcher script, inner generation; header statement at " +
          (st.empty() ? std::string("(none)") : Hex(st[0].offset - base)),
      "shells");
  if (st.size() != 1) {
    Broken(s0, "inner launcher script: expected one header statement, found " + std::to_string(st.size()));
    return;
  }
  CheckStatement(st[0], b_.size());
  if (st[0].decoded.size() != 64) return;
  Ehdr e = DecodeHeader(st[0].decoded);
  DescribeHeader(st[0], e, "inner x86-64");
  ExpectEq(e.machine, kMachineX86, st[0].offset, "inner header statement: e_machine");
  ExpectEq(e.flags & kModernMask, kModern, st[0].offset, "inner header statement: e_flags marker");
  std::vector<Phdr> t = Table(base, e, "inner x86-64", &inner_regions_, true);
  for (const Phdr& p : t)
    if (p.type == kPtNoteType) {
      Notes(base + p.offset, p.filesz, false);
      Add(&inner_regions_, p.offset, p.filesz, "ELF notes", "kernels");
    }
  // dd ... of="$t.$$" skip=N count=N bs=64 (loader copy), bs=8 skip=N count=N (Mach-O).
  auto copy = Numbers(s0, s1, "if=\"\\$o\" of=\"\\$t\\.\\$\\$\" skip=([0-9]+ *)count=([0-9]+ *)bs=64 ", 9);
  auto macho = Numbers(s0, s1, "bs=8 skip=([0-9]+ *)count=([0-9]+ *)conv=notrunc", 9);
  if (macho.size() == 2) {
    uint64_t off = macho[0].value * 8, size = macho[1].value * 8;
    Add(&inner_regions_, off, size, "Mach-O header", "older launcher (assimilation on macOS)");
    Macho(base + off, size, base, "inner");
  } else {
    Broken(s0, "inner launcher script: expected the Mach-O copy \"bs=8 skip=N count=N conv=notrunc\"");
  }
  if (copy.size() == 2) {
    uint64_t off = copy[0].value * 64, size = copy[1].value * 64;
    Add(&inner_regions_, off, size, "plain copy of the x86-64 loader and filler", "older launcher");
    Line("== inner loader copy at inner offset " + Hex(off) + " (" + std::to_string(off) + "), " +
         std::to_string(size) + " bytes copied");
    if (!members_.empty() && members_[0].role == "x86-64 loader") {
      const std::string& loader = members_[0].data;
      Expect(loader.size() <= size && Inside(base + off, loader.size()) &&
                 b_.compare(base + off, loader.size(), loader) == 0,
             base + off, "inner loader copy: expected the bytes of gzip member 1 decompressed (" +
                             std::to_string(loader.size()) + " bytes)");
    }
  } else {
    Broken(s0, "inner launcher script: expected the loader copy \"skip=N count=N bs=64\"");
  }
}

void Inspector::Store() {
  ZipStore z{};
  if (!ZipFindStore(reinterpret_cast<const unsigned char*>(b_.data()), b_.size(), &z)) {
    Broken(b_.size(), "zip store: expected a valid end-of-central-directory record near the end of the file");
    return;
  }
  uint64_t first = z.cdir_offset, cursor = 0, n = 0;
  ZipEntry e{};
  int rc;
  while ((rc = ZipNextEntry(z, &cursor, &e)) == 1) {
    first = std::min(first, e.header_offset);
    ++n;
  }
  if (rc < 0) Broken(z.cdir_offset, "zip store: central directory entry " + std::to_string(n + 1) + " is malformed");
  ExpectEq(n, z.count, z.end_offset, "zip store: entries in the central directory (the end record's count)");
  uint64_t end_size = b_.size() - z.end_offset;
  Line("== zip store: " + std::to_string(n) + " entries; local entries at " + Hex(first) + " (" +
       std::to_string(first) + "), central directory at " + Hex(z.cdir_offset) + ", " +
       std::to_string(z.cdir_size) + " bytes; end record at " + Hex(z.end_offset) + (z.zip64 ? " (zip64)" : ""));
  Add(&regions_, first, z.cdir_offset - first, "zip store: local entries", "run time");
  Add(&regions_, z.cdir_offset, z.cdir_size, "zip store: central directory", "run time");
  Add(&regions_, z.end_offset, end_size, "zip store: end-of-central-directory record", "run time");
  ExpectEq(end_size, 22, z.end_offset, "zip store: bytes from the end record to the end of the file");
  ExpectEq(z.cdir_offset + z.cdir_size, z.end_offset, z.cdir_offset, "zip store: end of the central directory");
  if (!members_.empty())
    ExpectEq(first, members_.back().offset + members_.back().size, first,
             "zip store: first local header (expected right after the last gzip member)");
}

void Inspector::Run() {
  if (b_.size() < 0x400) {
    Broken(0, "expected an image of at least 1024 bytes, found " + std::to_string(b_.size()));
    return;
  }
  assimilated_ = b_.compare(0, 4, "\x7F" "ELF") == 0;
  if (!assimilated_ && !IsMagic(b_, 0)) {
    Broken(0, "expected one of the magics \"MZqFpD='\", \"pqwhnx='\", \"ZAVDBG='\", found \"" +
                  Printable(b_.substr(0, 8)) + "\"");
    return;
  }
  if (assimilated_) {
    Line("== assimilated: the file starts with an ELF header (DOS header and first shell command gone)");
    Add(&regions_, 0, 64, "ELF header written by assimilation", "kernels");
    Add(&regions_, 0x40, 0x1C0, "real-mode start-up code, partition table, boot signature", "PC firmware");
  } else {
    Dos(0, true);
  }
  uint64_t s0 = 0, s1 = 0;
  if (!Script(0, true, &s0, &s1)) return;
  std::vector<Statement> st = FindStatements(0, s1, kScanLimit);
  std::string names;
  for (const Statement& s : st) names += (names.empty() ? "" : ", ") + Hex(s.offset);
  Add(&regions_, s0, s1 - s0, "launcher script, outer generation; header statements at " + names, "shells, loader");
  Line("== outer launcher script at " + Hex(s0) + ", " + std::to_string(s1 - s0) + " bytes");
  if (st.empty()) Broken(s0, "outer launcher script: expected a header statement in the first 8192 bytes");
  bool have_x86 = false;
  for (const Statement& s : st) {
    CheckStatement(s, std::min<uint64_t>(kScanLimit, b_.size()));
    if (s.decoded.size() != 64) continue;
    Ehdr e = DecodeHeader(s.decoded);
    bool x86 = e.machine == kMachineX86;
    if (!x86 && e.machine != kMachineArm) {
      Broken(s.offset, "header statement at " + Hex(s.offset) + ": e_machine: expected 62 or 183, found " +
                           std::to_string(e.machine));
      continue;
    }
    Expect(x86 || have_x86, s.offset, "header statement at " + Hex(s.offset) + ": expected the x86-64 statement first");
    DescribeHeader(s, e, x86 ? "x86-64" : "aarch64");
    ExpectEq(e.flags, 0, s.offset, "header statement at " + Hex(s.offset) + ": e_flags of an outer statement");
    std::vector<Phdr> t = Table(0, e, x86 ? "x86-64" : "aarch64", &regions_, x86);
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const Phdr& p : t) {
      if (p.type == kPtLoadType) {
        lo = std::min(lo, p.offset);
        hi = std::max(hi, p.offset + p.filesz);
      }
      if (p.type == kPtNoteType && x86) {
        Notes(p.offset, p.filesz, true);
        Add(&regions_, p.offset, p.filesz, "ELF notes", "kernels");
      }
    }
    // The first x86-64 segment may map the outer header too; the program
    // itself begins with the inner header.
    if (x86 && lo < kInnerBase) lo = kInnerBase;
    if (lo < hi)
      Add(&regions_, lo, hi - lo,
          x86 ? "x86-64 program: inner header, code, read-only data, data" : "aarch64 program", x86 ? "every x86-64 reader" : "aarch64 loader");
    if (x86 && !have_x86 && lo < hi) {
      program_start_ = lo;
      program_end_ = hi;
    }
    have_x86 = have_x86 || x86;
  }
  if (assimilated_) {
    bool match = false;
    for (const Statement& s : st) match = match || s.decoded == b_.substr(0, 64);
    Expect(match, 0, "assimilated file: expected its first 64 bytes to be one of the header statements' headers");
  }
  Expect(have_x86, s0, "outer launcher script: expected an x86-64 header statement");
  auto macho = Numbers(s0, s1, "bs=1 skip=([0-9]+ *)count=([0-9]+ *)conv=notrunc", 11);
  if (macho.size() == 2) {
    Add(&regions_, macho[0].value, macho[1].value, "Mach-O header for x86-64", "launcher (assimilation on macOS)");
    Macho(macho[0].value, macho[1].value, 0, "outer");
  } else {
    Broken(s0, "outer launcher script: expected the Mach-O copy \"bs=1 skip=N count=N conv=notrunc\"");
  }
  // A statement of the script that the loader's scan cannot reach.
  for (const Statement& s : FindStatements(s0, s1, s1 + 4)) {
    bool reached = false;
    for (const Statement& t : st) reached = reached || t.offset == s.offset;
    if (!reached)
      Broken(s.offset, "header statement at " + Hex(s.offset) +
                           ": expected wholly inside the first 8192 bytes (closing quote at 8188 or lower)");
  }
  Members(s0, s1);
  bool inner = Inside(kInnerBase, 0x400) && IsMagic(b_, kInnerBase);
  if (!inner)
    Broken(kInnerBase, "inner header: expected an image magic at " + Hex(kInnerBase));
  Expect(program_start_ == kInnerBase, kInnerBase,
         "x86-64 program: expected its segments to begin with the inner header at " + Hex(kInnerBase));
  if (inner) inner_base_ = kInnerBase;
  if (!assimilated_ && b_.compare(0, 2, "MZ") == 0) Pe(U(0x3C, 4));
  if (inner) Inner(kInnerBase);
  Store();
}

void PrintTable(FILE* out, std::vector<Region> t, uint64_t total, const std::string& b, uint64_t base) {
  std::stable_sort(t.begin(), t.end(), [](const Region& x, const Region& y) { return x.offset < y.offset; });
  std::fprintf(out, "%-12s %-10s %-70s %s\n", "offset", "size", "region", "read by");
  if (total == 0)
    for (const Region& r : t) total = std::max(total, r.offset + r.size);
  uint64_t at = 0;
  for (const Region& r : t) {
    if (r.offset > at && at < total) {
      uint64_t n = std::min(r.offset, total) - at;
      bool zero = b.find_first_not_of('\0', base + at) >= base + at + n;
      std::fprintf(out, "%-12s %-10llu %-70s %s\n", HexString(at).c_str(), (unsigned long long)n,
                   zero ? "zero bytes" : "bytes of no view", "-");
    }
    std::fprintf(out, "%-12s %-10llu %-70s %s\n", HexString(r.offset).c_str(), (unsigned long long)r.size,
                 r.name.c_str(), r.readers.c_str());
    at = std::max(at, r.offset + r.size);
  }
}

void Inspector::Print(FILE* out) const {
  std::fprintf(out, "%s: %zu bytes\n\n", path_.c_str(), b_.size());
  PrintTable(out, regions_, b_.size(), b_, 0);
  if (!inner_regions_.empty()) {
    std::fprintf(out, "\ninner header at %s (offsets from its start):\n", HexString(inner_base_).c_str());
    PrintTable(out, inner_regions_, 0, b_, inner_base_);
  }
  std::fprintf(out, "\n%s", details_.c_str());
  if (problems_.empty()) std::fprintf(out, "\nevery checked rule holds\n");
}

}  // namespace

int CmdInfo(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zavtool info IMAGE\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zavtool info: %s: cannot open\n", argv[1]);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  Inspector info(argv[1], ss.str());
  info.Run();
  info.Print(stdout);
  std::fflush(stdout);
  for (const std::string& p : info.problems()) std::fprintf(stderr, "%s\n", p.c_str());
  return info.problems().empty() ? 0 : 1;
}
