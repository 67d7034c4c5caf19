// The aarch64 program of an image: copied whole from its own ELF header to
// the end of its segments' file bytes, at a place that keeps its own
// addresses, and described by the outer aarch64 table.
#include "image/inspect/inspector.h"

namespace zavinfo {

namespace {

constexpr uint64_t kZavModern = 0x0101CA75;
constexpr uint64_t kZavModernMask = 0x1FFFFFF;

}  // namespace

void Inspector::Aarch64Program(const Ehdr& statement, const std::vector<Phdr>& table) {
  // The program's loads: those past the outer header (the first load of
  // the table maps the outer header itself, read-only).
  std::vector<Phdr> loads;
  for (const Phdr& p : table)
    if (p.type == kPtLoadType && p.offset >= kInnerBase) loads.push_back(p);
  if (loads.empty()) {
    Broken(statement.phoff, "aarch64 program header table: expected a PT_LOAD past the outer header");
    return;
  }
  aarch64_loads_ = loads;
  const uint64_t place = loads.front().offset;
  uint64_t end = 0;
  for (const Phdr& p : loads) end = std::max(end, p.offset + p.filesz);
  Add(&regions_, place, end - place,
      "aarch64 program: its own ELF header, program headers and segments", "aarch64 loader");
  std::string w = "aarch64 program at " + Hex(place);
  Line("== " + w + ", " + std::to_string(end - place) + " bytes");
  if (!Inside(place, 64) || b_.compare(place, 4, "\x7F" "ELF") != 0) {
    Broken(place, w + ": expected its own ELF header at the first load's offset");
    return;
  }
  Ehdr own = DecodeHeader(b_.substr(place, 64));
  Line("   e_machine " + std::to_string(own.machine) + "  e_entry " + Hex(own.entry) + "  e_phoff " +
       Hex(own.phoff) + "  e_phnum " + std::to_string(own.phnum) + "  e_flags " + Hex(own.flags));
  ExpectEq(own.machine, kMachineArm, place + 18, w + ": e_machine");
  ExpectEq(own.entry, statement.entry, place + 24, w + ": e_entry (the statement's)");
  ExpectEq(own.flags & kZavModernMask, kZavModern, place + 48,
           w + ": e_flags (the marker EF_ZAV_MODERN under its mask)");
  ExpectEq(own.shoff, 0, place + 40, w + ": e_shoff (the image holds no section headers)");
  // The program's own table, moved by its place, gives the table's loads.
  if (!Inside(place + own.phoff, uint64_t{own.phnum} * 56)) {
    Broken(place + 32, w + ": expected its own program headers inside the file");
    return;
  }
  size_t k = 0;
  for (uint16_t i = 0; i < own.phnum; ++i) {
    uint64_t q = place + own.phoff + 56 * i;
    if (U(q, 4) != kPtLoadType || U(q + 40, 8) == 0) continue;
    std::string we = w + ": its own program header " + std::to_string(i + 1);
    if (k >= loads.size()) {
      Broken(q, we + ": expected a matching PT_LOAD in the outer aarch64 table");
      return;
    }
    const Phdr& o = loads[k++];
    ExpectEq(U(q + 8, 8) + place, o.offset, q + 8, we + ": p_offset + the program's place");
    ExpectEq(U(q + 16, 8), o.vaddr, q + 16, we + ": p_vaddr");
    ExpectEq(U(q + 32, 8), o.filesz, q + 32, we + ": p_filesz");
    ExpectEq(U(q + 40, 8), o.memsz, q + 40, we + ": p_memsz");
    ExpectEq(U(q + 4, 4), o.flags, q + 4, we + ": p_flags");
  }
  ExpectEq(k, loads.size(), place + 32, w + ": PT_LOADs of its own table");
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
  for (const Phdr& p : aarch64_loads_) {
    lo = std::min(lo, p.vaddr);
    hi = std::max(hi, p.vaddr + p.memsz);
  }
  Line("== " + w + ": " + std::to_string(GetLe(data, 8, 8)) + " symbols, addresses " +
       Hex(GetLe(data, 0x20, 8)) + " to " + Hex(GetLe(data, 0x28, 8)));
  Expect(data.compare(0, 4, "SYMT") == 0, e.header_offset, w + ": expected the magic \"SYMT\"");
  ExpectEq(GetLe(data, 0x20, 8), lo, e.header_offset, w + ": address base (the lowest aarch64 p_vaddr)");
  ExpectEq(GetLe(data, 0x28, 8), hi - 1, e.header_offset,
           w + ": address end (the highest aarch64 p_vaddr + p_memsz, minus 1)");
}

}  // namespace zavinfo
