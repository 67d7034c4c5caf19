// The ELF view: the headers that the statements decode to, the program
// header tables they name, and the notes.
#include "image/inspect/inspector.h"

#include <cstdio>
#include <string>

namespace zavinfo {
namespace {

// The name readelf and elf.h give a program header type, or its number.
std::string PhdrTypeName(uint32_t type) {
  switch (type) {
    case kPtNull: return "PT_NULL";
    case kPtLoad: return "PT_LOAD";
    case kPtDynamic: return "PT_DYNAMIC";
    case kPtInterp: return "PT_INTERP";
    case kPtNote: return "PT_NOTE";
    case kPtPhdr: return "PT_PHDR";
    case kPtTls: return "PT_TLS";
    case kPtGnuEhFrame: return "PT_GNU_EH_FRAME";
    case kPtGnuStack: return "PT_GNU_STACK";
    case kPtGnuRelro: return "PT_GNU_RELRO";
    case kPtGnuProperty: return "PT_GNU_PROPERTY";
  }
  return HexString(type);
}

}  // namespace

// Builds the three letters in the fixed order R, W, X from the bits 4, 2 and 1, with a dash for
// each clear bit. Bits outside those three are kept as a hex suffix, so flags 5 gives "R-X" and
// 0x100005 gives "R-X+" followed by 0x100000 in hex.
std::string PhdrFlagsName(uint32_t flags) {
  const uint32_t rwx = kPfR | kPfW | kPfX;
  std::string s = {flags & kPfR ? 'R' : '-', flags & kPfW ? 'W' : '-', flags & kPfX ? 'X' : '-'};
  if (flags & ~rwx) s += "+" + HexString(flags & ~rwx);
  return s;
}

// Prints the decoded fields first and checks them afterwards, so a header with wrong values is
// still shown in full. The fields come from decoded printf text and have no file bytes of their
// own, which is why each problem is reported at the statement's offset.
void Inspector::DescribeHeader(const Statement& s, const ElfHeader& e, const std::string& label) {
  Line("== " + label + " header statement at " + HexString(s.offset) + " (" +
       std::to_string(s.end - s.offset) + " bytes up to the closing quote)");
  Line("   ident " + Printable(s.decoded.substr(0, 4)) + " class " + std::to_string(e.ident[4]) +
       " data " + std::to_string(e.ident[5]) + " version " + std::to_string(e.ident[6]) +
       " OS/ABI " + std::to_string(e.ident[7]));
  Line("   e_type " + std::to_string(e.type) + "  e_machine " + std::to_string(e.machine) +
       "  e_version " + std::to_string(e.version) + "  e_entry " + HexString(e.entry));
  Line("   e_phoff " + HexString(e.phoff) + "  e_shoff " + HexString(e.shoff) + "  e_flags " +
       HexString(e.flags) + "  e_ehsize " + std::to_string(e.ehsize) + "  e_phentsize " +
       std::to_string(e.phentsize) + "  e_phnum " + std::to_string(e.phnum));
  std::string w = label + " header statement at " + HexString(s.offset) + ": ";
  // In the order printed above: the magic, then class 2, data 1, version 1 and OS/ABI 9.
  static const uint8_t ident[8] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 9};
  for (int i = 0; i < 8; ++i)
    ExpectEq(e.ident[i], ident[i], s.offset, w + "e_ident[" + std::to_string(i) + "]");
  for (int i = 8; i < 16; ++i)
    ExpectEq(e.ident[i], 0, s.offset, w + "e_ident[" + std::to_string(i) + "]");
  ExpectEq(e.type, kEtExec, s.offset, w + "e_type");
  ExpectEq(e.version, 1, s.offset, w + "e_version");
  // Together with the checks of e_shentsize, e_shnum and e_shstrndx below, this requires a header
  // that names no section header table.
  ExpectEq(e.shoff, 0, s.offset, w + "e_shoff");
  ExpectEq(e.ehsize, kElfHeaderSize, s.offset, w + "e_ehsize");
  ExpectEq(e.phentsize, kElfPhdrSize, s.offset, w + "e_phentsize");
  ExpectEq(e.shentsize, 0, s.offset, w + "e_shentsize");
  ExpectEq(e.shnum, 0, s.offset, w + "e_shnum");
  ExpectEq(e.shstrndx, 0, s.offset, w + "e_shstrndx");
  Expect(e.phnum > 0, s.offset, w + "e_phnum: expected at least one program header");
}

// Reads and checks the program header table that a statement names; base
// is the file offset that its offsets count from.
std::vector<ElfPhdr> Inspector::Table(uint64_t base, const ElfHeader& e, const std::string& label,
                                      std::vector<Region>* regions, bool x86) {
  std::vector<ElfPhdr> t;
  // The ELF field e_phnum is 16 bits wide, so the widened product cannot overflow. The entry size
  // is the fixed constant and not e_phentsize, whose value DescribeHeader compares with the same
  // constant.
  uint64_t size = uint64_t{e.phnum} * kElfPhdrSize;
  if (!InsideFrom(base, e.phoff, size)) {
    // When base + e_phoff passes 2^64 the sum would name an unrelated small offset. The message
    // then shows both terms and the problem is placed at base.
    bool wraps = e.phoff > UINT64_MAX - base;
    Broken(wraps ? base : base + e.phoff,
           label + " program header table at " +
               (wraps ? HexString(base) + " + " + HexString(e.phoff) : HexString(base + e.phoff)) +
               ": expected " + std::to_string(e.phnum) + " entries inside the file");
    return t;
  }
  uint64_t at = base + e.phoff;
  std::string w = label + " program header table at " + HexString(at);
  // The inner region list counts from the start of the inner header, the outer one from the start
  // of the file. With base 0x10000 and e_phoff 0x40 the table is read at 0x10040 but listed at
  // 0x40.
  uint64_t rel = regions == &inner_regions_ ? base : 0;
  Add(regions, at - rel, size,
      label + " program header table, " + std::to_string(e.phnum) + " entries",
      regions == &inner_regions_ ? "loader (when the inner header starts a file)"
      : x86                      ? "loader; kernels after assimilation"
                                 : "aarch64 loader; kernels after assimilation");
  Line("== " + w);
  Line("   #  type             flags offset      vaddr         paddr         filesz      "
       "memsz       align");
  bool entry_mapped = false;
  for (uint16_t i = 0; i < e.phnum; ++i) {
    uint64_t q = at + kElfPhdrSize * i;
    ElfPhdr p;
    DecodeElfPhdr(b_, q, &p);  // inside: the whole table is
    t.push_back(p);
    // snprintf cuts a line that would not fit instead of overrunning the buffer. The casts below
    // match %llx, since uint64_t may be a different type of the same width.
    char line[200];
    std::snprintf(
        line, sizeof line,
        "   %-2u %-16s %-5s 0x%-9llx 0x%-11llx 0x%-11llx 0x%-9llx 0x%-9llx 0x%llx", i + 1,
        PhdrTypeName(p.type).c_str(), PhdrFlagsName(p.flags).c_str(),
        static_cast<unsigned long long>(p.offset), static_cast<unsigned long long>(p.vaddr),
        static_cast<unsigned long long>(p.paddr), static_cast<unsigned long long>(p.filesz),
        static_cast<unsigned long long>(p.memsz), static_cast<unsigned long long>(p.align));
    Line(line);
    std::string we = w + ", entry " + std::to_string(i + 1);
    // This check stands before the PT_LOAD filter because it concerns entries that the filter
    // skips.
    Expect(p.type != kPtDynamic && p.type != kPtInterp, q,
           we + ": PT_DYNAMIC and PT_INTERP are refused by the loader");
    if (p.type != kPtLoad) continue;
    Expect(p.filesz <= p.memsz, q + kPhFilesz, we + ": expected p_filesz <= p_memsz");
    Expect(InsideFrom(base, p.offset, p.filesz), q + kPhOffset,
           we + ": expected the segment's file bytes inside the file");
    // A power of two shares no bit with its predecessor: 0x1000 & 0xfff is 0. Zero has to be
    // excluded separately, since it would pass the bit test and then be the divisor in the modulo
    // below.
    bool pow2 = p.align != 0 && (p.align & (p.align - 1)) == 0;
    Expect(pow2, q + kPhAlign, we + ": expected p_align a power of two");
    // The unsigned difference may wrap, which does no harm: 2^64 is a multiple of every power of
    // two that fits here. Offset 0x1000 and address 0x3f1000 with alignment 0x1000 leave remainder
    // 0.
    if (pow2)
      Expect((p.offset - p.vaddr) % p.align == 0, q + kPhOffset,
             we + ": expected p_offset and p_vaddr congruent modulo p_align " + HexString(p.align));
    // Offsets in the outer table already count from the start of the file, so base plays no part
    // here. The inner table below needs base added first: base 0x10000 and p_offset 0x1000 give
    // file offset 0x11000 and address 0x401000.
    if (x86 && regions == &regions_)
      ExpectEq(p.vaddr - p.offset, kX86Bias, q + kPhVaddr,
               we + ": p_vaddr - p_offset (address = offset + 0x3f0000)");
    if (x86 && regions == &inner_regions_)
      ExpectEq(p.vaddr - (base + p.offset), kX86Bias, q + kPhVaddr,
               we + ": p_vaddr - file offset (address = offset + 0x3f0000)");
    // Comparing the distance from p_vaddr avoids the sum p_vaddr + p_memsz, which could wrap. The
    // end is exclusive: a segment at 0x400000 of 0x1000 bytes holds 0x400fff but not 0x401000.
    if ((p.flags & kPfX) && e.entry >= p.vaddr && e.entry - p.vaddr < p.memsz) entry_mapped = true;
  }
  Expect(entry_mapped, at,
         w + ": expected e_entry " + HexString(e.entry) + " inside an executable PT_LOAD");
  // After assimilation the kernel gives the program AT_PHDR from this table's
  // place, which is right only when a PT_LOAD maps the table itself.
  if (regions == &regions_) {
    // The whole table has to lie in one segment's file bytes. Each test below keeps the next
    // subtraction from wrapping, so their order matters. For a segment at offset 0 with 0x1000
    // file bytes, a table of 0x150 bytes at 0xf00 fails, because 0x100 bytes remain.
    bool mapped = false;
    for (const ElfPhdr& p : t) {
      if (p.type == kPtLoad && p.offset <= e.phoff && e.phoff - p.offset <= p.filesz &&
          size <= p.filesz - (e.phoff - p.offset))
        mapped = true;
    }
    Expect(mapped, at,
           w + ": expected inside the file bytes of a PT_LOAD (the kernel's AT_PHDR after "
               "assimilation)");
  }
  // Entries that failed a check are returned too; an empty result means no entries or a table
  // outside the file.
  return t;
}

// Walks the notes from front to back and compares each with the one expected at its position, so
// order counts as well as content.
void Inspector::Notes(uint64_t base, uint64_t off, uint64_t size, bool outer) {
  std::string w = std::string(outer ? "outer" : "inner") + " notes at ";
  if (!InsideFrom(base, off, size)) {
    bool wraps = off > UINT64_MAX - base;
    w += wraps ? HexString(base) + " + " + HexString(off) : HexString(base + off);
    Broken(wraps ? base : base + off, w + ": expected inside the file");
    return;
  }
  off += base;
  w += HexString(off);
  Line("== " + w + ", " + std::to_string(size) + " bytes");
  struct Want {
    const char* name;
    uint32_t desc;
  } wants[] = {{"ZAV", 110000000}, {"OpenBSD", 0}, {"NetBSD", 901000000}};
  // Inner notes start at the second expected entry, as "ZAV" belongs to the outer ones. Both walks
  // therefore finish with k equal to 3.
  size_t k = outer ? 0 : 1;
  // Every bound is what remains of the range, so no field of a note can
  // make a sum wrap.
  const uint64_t end = off + size;  // inside the file, so it does not wrap
  uint64_t p = off;
  // A note starts with three 4-byte words, so a remainder under 12 bytes ends the walk.
  while (end - p >= 12) {
    uint64_t namesz = U(p, 4), descsz = U(p + 4, 4), type = U(p + 8, 4);
    uint64_t name_at = p + 12;
    // A zero name size has to be refused because namesz - 1 below would wrap. The name is tested
    // before the descriptor so that the last subtraction stays non-negative.
    if (namesz == 0 || AlignUp(namesz, 4) > end - name_at ||
        AlignUp(descsz, 4) > end - name_at - AlignUp(namesz, 4)) {
      Broken(p, w + ": expected a note inside its PT_NOTE range");
      return;
    }
    uint64_t desc_at = name_at + AlignUp(namesz, 4);
    uint64_t next = desc_at + AlignUp(descsz, 4);
    // The recorded size includes the terminating zero byte, so "ZAV" has size 4. With a 4-byte
    // descriptor that note takes 12 + 4 + 4 = 20 bytes.
    std::string name = b_.substr(name_at, namesz - 1);
    // A descriptor too short to hold the number reads as 0. The descsz == 4 test below still
    // reports it, even where 0 is the expected value.
    uint64_t desc = descsz >= 4 ? U(desc_at, 4) : 0;
    Line("   " + HexString(p) + "  \"" + name + "\"  type " + std::to_string(type) +
         "  descriptor " + std::to_string(desc));
    if (k < 3) {
      Expect(name == wants[k].name, p,
             w + ": expected the note \"" + wants[k].name + "\" here, found \"" + Printable(name) +
                 "\"");
      Expect(type == 1 && descsz == 4 && desc == wants[k].desc, p,
             w + ": note \"" + wants[k].name + "\": expected type 1 and descriptor " +
                 std::to_string(wants[k].desc));
    }
    // Notes past the third are printed and counted without a comparison, and the count then fails
    // the final check.
    ++k;
    p = next;
  }
  Expect(k == 3, off, w + ": expected " + std::string(outer ? "three notes" : "two notes"));
}

}  // namespace zavinfo
