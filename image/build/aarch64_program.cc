/*
 * Checks the aarch64 program and loader, then makes the program's copy and program header table
 * for the image. CheckAarch64Program comes first: it fills the Aarch64Program whose size bounds
 * the copy and whose lowest address anchors the table. The program's addresses stay as linked, and
 * only its file offsets change.
 */
#include "image/build/aarch64_program.h"

#include "image/build/elf_headers.h"
#include "image/io/le_bytes.h"

namespace {

constexpr char kEntrySymbol[] = "zav_entry";

std::string Dec(uint64_t v) { return std::to_string(v); }

}  // namespace

// out is filled in as the checks proceed, so after a false return it may be half set and must not
// be used.
bool CheckAarch64Program(const std::string& file, const std::string& name, Aarch64Program* out,
                       std::string* err) {
  std::string why;
  ElfProgram& e = out->elf;
  if (!ParseElfProgram(file, &e, &why)) {
    *err = name + ": " + why;
    return false;
  }
  if (e.machine != kEmAarch64) {
    *err = name + ": offset 0x12: e_machine is " + Dec(e.machine) + ", expected 183 (aarch64)";
    return false;
  }
  if (e.type != kEtExec) {
    *err = name + ": offset 0x10: e_type is " + Dec(e.type) +
           ", expected 2 (ET_EXEC): the program must be linked static and non-PIE";
    return false;
  }
  bool any = false, entry_found = false;
  uint64_t prev_end = 0;
  size_t prev = 0;
  out->size = 0;
  for (size_t i = 0; i < e.phdrs.size(); ++i) {
    const ElfPhdr& p = e.phdrs[i];
    std::string where = name + ": " + PhdrName(i, p) + ": ";
    std::string fault = ProgramHeaderFault(p, file.size(), kAarch64Page);
    if (!fault.empty()) {
      *err = where + fault;
      return false;
    }
    if (p.type != kPtLoad || p.memsz == 0) continue;
    // Ascending order is what lets the first load give the lowest address and prev_end, after the
    // loop, the highest.
    if (any && p.vaddr < prev_end) {
      *err = where + "overlaps or precedes the load before it, which ends at " +
             HexString(prev_end) + "; segments must ascend without overlap";
      return false;
    }
    // Two loads in one page get one mapping there, with one protection;
    // the loaders refuse them when their flags differ.
    const uint32_t rwx = kPfR | kPfW | kPfX;
    // Example with 0x8000 pages: a load ending at 0x40A100 rounds up to 0x410000, and one starting
    // at 0x40F000 rounds down to 0x408000, so both touch the page at 0x408000 and need equal
    // flags.
    if (any && AlignDown(p.vaddr, kAarch64Page) < AlignUp(prev_end, kAarch64Page) &&
        (p.flags & rwx) != (e.phdrs[prev].flags & rwx)) {
      *err = where + "shares the page at " + HexString(AlignDown(p.vaddr, kAarch64Page)) +
             " with program header " + Dec(prev) + ", whose flags differ; link with "
             "-z max-page-size=" + HexString(kAarch64Page);
      return false;
    }
    if (!any) {
      out->lowest = AlignDown(p.vaddr, kAarch64Page);
      // The C library finds its own table through its ELF header when the
      // kernel gives no AT_PHDR, so the header is mapped with the program.
      if (p.offset != 0 || out->lowest < kAarch64Page) {
        *err = where + "the first load must map the file's start (p_offset 0), its ELF header, "
                       "at an address of at least " + HexString(kAarch64Page);
        return false;
      }
    }
    // Subtracting after the lower-bound test avoids a sum that could wrap. An entry exactly at the
    // segment's end counts as outside.
    if ((p.flags & kPfX) && p.vaddr <= e.entry && e.entry - p.vaddr < p.memsz) entry_found = true;
    // A maximum, because the loads ascend by address and nothing here requires their file offsets
    // to ascend too.
    if (p.offset + p.filesz > out->size) out->size = p.offset + p.filesz;
    prev_end = p.vaddr + p.memsz;
    prev = i;
    any = true;
  }
  if (!any) {
    *err = name + ": no PT_LOAD with bytes";
    return false;
  }
  if (!entry_found) {
    *err = name + ": offset 0x18: e_entry " + HexString(e.entry) + " lies in no executable PT_LOAD";
    return false;
  }
  uint64_t stub = 0;
  if (!FindElfSymbol(file, kEntrySymbol, &stub)) {
    *err = name + ": no symbol zav_entry in its .symtab: link the program with the entry stub "
                  "runtime/entry_aarch64.S and -Wl,-e,zav_entry, and do not strip it";
    return false;
  }
  if (stub != e.entry) {
    *err = name + ": offset 0x18: e_entry " + HexString(e.entry) + " is not zav_entry (" +
           HexString(stub) +
           "), so the C library's start would run without the host code and path the loader "
           "hands over; link with -Wl,-e,zav_entry";
    return false;
  }
  for (size_t i = 0; i < e.phdrs.size(); ++i) {
    const ElfPhdr& p = e.phdrs[i];
    if (!KeptInTable(p.type) || p.vaddr == 0) continue;
    // The order matters: once p.vaddr is known not to exceed prev_end, the subtraction cannot
    // wrap. Gaps between loads are not looked at, only the span from the lowest page to the last
    // end.
    if (p.vaddr < out->lowest || p.vaddr > prev_end || p.memsz > prev_end - p.vaddr) {
      *err = name + ": " + PhdrName(i, p) + " lies outside the PT_LOAD segments";
      return false;
    }
  }
  return true;
}

// Accepts ET_DYN as well as ET_EXEC, unlike the program's check, which needs fixed addresses.
bool CheckAarch64Loader(const std::string& file, const std::string& name, std::string* err) {
  ElfProgram e;
  std::string why;
  if (!ParseElfProgram(file, &e, &why)) {
    *err = name + ": " + why + " (the aarch64 loader must be an aarch64 ELF executable)";
    return false;
  }
  if (e.machine != kEmAarch64 || (e.type != kEtExec && e.type != kEtDyn)) {
    *err = name + ": offset 0x10: e_type " + Dec(e.type) + ", e_machine " + Dec(e.machine) +
           ", expected 2 or 3 (an executable) and 183 (aarch64)";
    return false;
  }
  return true;
}

// prog must come from a successful check of this same file. The field offsets apply to the copy
// because it starts at the file's byte 0, where the ELF header is.
std::string Aarch64ProgramCopy(const std::string& file, const Aarch64Program& prog) {
  std::string copy = file.substr(0, prog.size);
  PutLe(&copy, kEhShoff, 0, 8);
  PutLe(&copy, kEhFlags, kEfZavModern, 4);
  PutLe(&copy, kEhShentsize, 0, 2);
  PutLe(&copy, kEhShnum, 0, 2);
  PutLe(&copy, kEhShstrndx, 0, 2);
  return copy;
}

// LayOutOuter calls this twice, first with notes_offset 0 just to learn the entry count, so the
// count must not depend on the notes' offset.
std::vector<ElfPhdr> MakeAarch64Table(const Aarch64Program& prog, uint64_t place,
                                      uint64_t header_size, uint64_t notes_offset,
                                      uint64_t notes_size) {
  // The address that the image's offset 0 would have. With lowest 0x800000000 and place 0x10000,
  // base is 0x7FFFF0000, and the first load, now at offset 0x10000, lands on 0x800000000 again.
  // place must not exceed lowest, or this wraps; CheckAarch64Half makes sure of that.
  const uint64_t base = prog.lowest - place;
  std::vector<ElfPhdr> t = {HeaderRegionLoad(base, header_size, kAarch64Page)};
  // The program keeps its own addresses, so its file moves: each offset by
  // its place (the distance of file and address may differ by pages from
  // one load to the next).
  for (const ElfPhdr& p : prog.elf.phdrs) {
    bool load = p.type == kPtLoad && p.memsz != 0;
    if (!load && !KeptInTable(p.type)) continue;
    ElfPhdr q = p;
    // An entry with address 0 keeps its offset, as it describes no bytes that moved with the
    // program.
    if (p.vaddr != 0) q.offset = p.offset + place;
    t.push_back(q);
  }
  t.push_back(ImageNotesEntry(base, notes_offset, notes_size));
  return t;
}
