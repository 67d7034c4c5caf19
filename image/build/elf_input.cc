/*
 * Encodes, names and checks program headers one at a time, without shared state.
 * ProgramHeaderFault reports the first broken rule as text, and an empty string means that none
 * was found.
 */
#include "image/build/elf_input.h"

#include "image/io/le_bytes.h"

std::string EncodeElfPhdr(const ElfPhdr& p) {
  // The 64-bit layout puts flags directly after type, so the six 8-byte fields start at offset 8.
  std::string s;
  AppendLe(&s, p.type, 4);
  AppendLe(&s, p.flags, 4);
  AppendLe(&s, p.offset, 8);
  AppendLe(&s, p.vaddr, 8);
  AppendLe(&s, p.paddr, 8);
  AppendLe(&s, p.filesz, 8);
  AppendLe(&s, p.memsz, 8);
  AppendLe(&s, p.align, 8);
  return s;
}

std::string PhdrName(size_t i, const ElfPhdr& p) {
  return "program header " + std::to_string(i) + " (p_offset " + HexString(p.offset) +
         ", p_vaddr " + HexString(p.vaddr) + ")";
}

bool KeptInTable(uint32_t type) {
  return type == kPtTls || type == kPtGnuRelro || type == kPtGnuStack || type == kPtGnuEhFrame ||
         type == kPtGnuProperty;
}

std::string ProgramHeaderFault(const ElfPhdr& p, uint64_t file_size, uint64_t page) {
  if (p.type == kPtInterp || p.type == kPtDynamic)
    return std::string(p.type == kPtInterp ? "PT_INTERP" : "PT_DYNAMIC") +
           ": the loader starts only static programs (link with -static -no-pie)";
  // An empty load maps nothing, so its other fields go unchecked.
  if (p.type != kPtLoad || p.memsz == 0) return "";
  if (p.filesz > p.memsz)
    return "p_filesz " + HexString(p.filesz) + " exceeds p_memsz " + HexString(p.memsz);
  if (!InsideRange(p.offset, p.filesz, file_size))
    return "its " + HexString(p.filesz) + " file bytes run past the end of the file (" +
           HexString(file_size) + " bytes)";
  // The test itself cannot overflow.
  if (p.memsz > UINT64_MAX - page || p.vaddr > UINT64_MAX - page - p.memsz)
    return "p_vaddr + p_memsz overflows";
  // XOR leaves the differing bits and the mask keeps those within a page, so page must be a power
  // of two. With page 4096, offset 0x1234 fits p_vaddr 0x401234 but not 0x401200.
  if (((p.offset ^ p.vaddr) & (page - 1)) != 0)
    return "p_offset and p_vaddr are not congruent modulo " + std::to_string(page);
  return "";
}
