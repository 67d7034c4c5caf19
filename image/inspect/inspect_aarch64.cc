// The aarch64 program of an image: copied whole from its own ELF header to
// the end of its segments' file bytes, at a place that keeps its own
// addresses, and described by the outer aarch64 table.
#include "image/inspect/inspector.h"

#include <algorithm>

namespace zavinfo {

void Inspector::Aarch64Program(const ElfHeader& statement, const std::vector<ElfPhdr>& table) {
  // The program's loads: those past the outer header (the first load of
  // the table maps the outer header itself, read-only).
  std::vector<ElfPhdr> loads;
  for (const ElfPhdr& p : table)
    if (p.type == kPtLoad && p.offset >= kInnerBase) loads.push_back(p);
  if (loads.empty()) {
    Broken(statement.phoff,
           "aarch64 program header table: expected a PT_LOAD past the outer header");
    return;
  }
  aarch64_loads_ = loads;
  const uint64_t place = loads.front().offset;
  uint64_t end = 0;
  // Loads whose bytes are not in the file were reported by the table's own
  // checks; they would only make the sum wrap here.
  for (const ElfPhdr& p : loads)
    if (Inside(p.offset, p.filesz)) end = std::max(end, p.offset + p.filesz);
  if (end < place) end = place;
  Add(&regions_, place, end - place,
      "aarch64 program: its own ELF header, program headers and segments", "aarch64 loader");
  std::string w = "aarch64 program at " + HexString(place);
  Line("== " + w + ", " + std::to_string(end - place) + " bytes");
  ElfHeader own;
  if (!DecodeElfHeader(b_, place, &own) || !HasElfMagic(b_, place)) {
    Broken(place, w + ": expected its own ELF header at the first load's offset");
    return;
  }
  Line("   e_machine " + std::to_string(own.machine) + "  e_entry " + HexString(own.entry) +
       "  e_phoff " + HexString(own.phoff) + "  e_phnum " + std::to_string(own.phnum) +
       "  e_flags " + HexString(own.flags));
  ExpectEq(own.machine, kEmAarch64, place + kEhMachine, w + ": e_machine");
  ExpectEq(own.entry, statement.entry, place + kEhEntry, w + ": e_entry (the statement's)");
  ExpectEq(own.flags & kEfZavModernMask, kEfZavModern, place + kEhFlags,
           w + ": e_flags (the marker EF_ZAV_MODERN under its mask)");
  ExpectEq(own.shoff, 0, place + kEhShoff, w + ": e_shoff (the image holds no section headers)");
  // The program's own table, moved by its place, gives the table's loads.
  if (!InsideFrom(place, own.phoff, uint64_t{own.phnum} * kElfPhdrSize)) {
    Broken(place + kEhPhoff, w + ": expected its own program headers inside the file");
    return;
  }
  size_t k = 0;
  for (uint16_t i = 0; i < own.phnum; ++i) {
    uint64_t q = place + own.phoff + kElfPhdrSize * i;
    ElfPhdr p;
    DecodeElfPhdr(b_, q, &p);  // inside: the whole table is
    if (p.type != kPtLoad || p.memsz == 0) continue;
    std::string we = w + ": its own program header " + std::to_string(i + 1);
    if (k >= loads.size()) {
      Broken(q, we + ": expected a matching PT_LOAD in the outer aarch64 table");
      return;
    }
    const ElfPhdr& o = loads[k++];
    ExpectEq(p.offset + place, o.offset, q + kPhOffset, we + ": p_offset + the program's place");
    ExpectEq(p.vaddr, o.vaddr, q + kPhVaddr, we + ": p_vaddr");
    ExpectEq(p.filesz, o.filesz, q + kPhFilesz, we + ": p_filesz");
    ExpectEq(p.memsz, o.memsz, q + kPhMemsz, we + ": p_memsz");
    ExpectEq(p.flags, o.flags, q + kPhFlags, we + ": p_flags");
  }
  ExpectEq(k, loads.size(), place + kEhPhoff, w + ": PT_LOADs of its own table");
}

// The aarch64 program's symbol table in the store, which --ftrace and the
// crash reports of that program read: a SYMT table whose address range is
// that of the program's loads.
void Inspector::Aarch64Symtab(const ZipStore& z) {
  if (aarch64_loads_.empty()) return;
  static const char kName[] = ".symtab.arm64";
  std::string w = "zip store: entry \"" + std::string(kName) + "\"";
  ZipEntry e{};
  if (!ZipFindEntry(z, kName, sizeof(kName) - 1, &e)) {
    Broken(z.cdir_offset, w + ": expected the aarch64 program's symbol table");
    return;
  }
  if (e.usize < 0x48 || e.usize > extract_budget_) {
    Broken(e.header_offset, w + ": expected a SYMT table of at least 72 bytes");
    return;
  }
  std::string data(e.usize, '\0');
  if (!ZipReadEntry(z, e, data.data(), data.size())) return;  // CheckStoreEntry said why
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const ElfPhdr& p : aarch64_loads_) {
    lo = std::min(lo, p.vaddr);
    hi = std::max(hi, p.vaddr + p.memsz);
  }
  Line("== " + w + ": " + std::to_string(GetLe(data, 8, 8)) + " symbols, addresses " +
       HexString(GetLe(data, 0x20, 8)) + " to " + HexString(GetLe(data, 0x28, 8)));
  Expect(data.compare(0, 4, "SYMT") == 0, e.header_offset, w + ": expected the magic \"SYMT\"");
  ExpectEq(GetLe(data, 0x20, 8), lo, e.header_offset,
           w + ": address base (the lowest aarch64 p_vaddr)");
  ExpectEq(GetLe(data, 0x28, 8), hi - 1, e.header_offset,
           w + ": address end (the highest aarch64 p_vaddr + p_memsz, minus 1)");
}

}  // namespace zavinfo
