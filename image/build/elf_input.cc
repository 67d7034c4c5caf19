#include "image/build/elf_input.h"

#include <cstring>

#include "image/io/le_bytes.h"

bool ParseElfProgram(const std::string& file, ElfProgram* out, std::string* err) {
  if (file.size() < kElfHeaderSize || std::memcmp(file.data(), "\177ELF", 4) != 0) {
    *err = "offset 0x0: expected the ELF magic 7f 45 4c 46";
    return false;
  }
  if (file[4] != 2) {
    *err = "offset 0x4: EI_CLASS is " + std::to_string(static_cast<uint8_t>(file[4])) +
           ", expected 2 (64-bit)";
    return false;
  }
  if (file[5] != 1) {
    *err = "offset 0x5: EI_DATA is " + std::to_string(static_cast<uint8_t>(file[5])) +
           ", expected 1 (little-endian)";
    return false;
  }
  out->type = static_cast<uint16_t>(GetLe(file, 16, 2));
  out->machine = static_cast<uint16_t>(GetLe(file, 18, 2));
  out->entry = GetLe(file, 24, 8);
  uint64_t phoff = GetLe(file, 32, 8);
  uint64_t phentsize = GetLe(file, 54, 2);
  uint64_t phnum = GetLe(file, 56, 2);
  if (phnum != 0 && phentsize != kElfPhdrSize) {
    *err = "offset 0x36: e_phentsize is " + std::to_string(phentsize) + ", expected 56";
    return false;
  }
  if (!InsideRange(phoff, phnum * kElfPhdrSize, file.size())) {
    *err = "offset 0x20: the program header table at e_phoff " + HexString(phoff) + " (" +
           std::to_string(phnum) + " entries) runs past the end of the file";
    return false;
  }
  out->phdrs.clear();
  for (uint64_t i = 0; i < phnum; ++i) {
    size_t at = phoff + i * kElfPhdrSize;
    ElfPhdr p;
    p.type = static_cast<uint32_t>(GetLe(file, at, 4));
    p.flags = static_cast<uint32_t>(GetLe(file, at + 4, 4));
    p.offset = GetLe(file, at + 8, 8);
    p.vaddr = GetLe(file, at + 16, 8);
    p.paddr = GetLe(file, at + 24, 8);
    p.filesz = GetLe(file, at + 32, 8);
    p.memsz = GetLe(file, at + 40, 8);
    p.align = GetLe(file, at + 48, 8);
    out->phdrs.push_back(p);
  }
  return true;
}

bool FindElfSymbol(const std::string& file, const std::string& name, uint64_t* value) {
  if (file.size() < kElfHeaderSize) return false;
  uint64_t shoff = GetLe(file, 40, 8);
  uint64_t shentsize = GetLe(file, 58, 2);
  uint64_t shnum = GetLe(file, 60, 2);
  if (shentsize != 64 || !InsideRange(shoff, shnum * 64, file.size())) return false;
  for (uint64_t i = 0; i < shnum; ++i) {
    size_t sh = shoff + i * 64;
    if (GetLe(file, sh + 4, 4) != 2) continue;  // SHT_SYMTAB
    uint64_t symoff = GetLe(file, sh + 24, 8);
    uint64_t symsize = GetLe(file, sh + 32, 8);
    uint64_t link = GetLe(file, sh + 40, 4);
    if (link >= shnum || !InsideRange(symoff, symsize, file.size())) return false;
    size_t strsh = shoff + link * 64;
    uint64_t stroff = GetLe(file, strsh + 24, 8);
    uint64_t strsize = GetLe(file, strsh + 32, 8);
    if (!InsideRange(stroff, strsize, file.size())) return false;
    for (uint64_t s = 0; s + 24 <= symsize; s += 24) {
      uint64_t nameoff = GetLe(file, symoff + s, 4);
      if (nameoff >= strsize) continue;
      const char* n = file.data() + stroff + nameoff;
      size_t room = strsize - nameoff;
      if (strnlen(n, room) == name.size() && std::memcmp(n, name.data(), name.size()) == 0) {
        *value = GetLe(file, symoff + s + 8, 8);
        return true;
      }
    }
    return false;
  }
  return false;
}

std::string EncodeElfPhdr(const ElfPhdr& p) {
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
  if (p.type != kPtLoad || p.memsz == 0) return "";
  if (p.filesz > p.memsz)
    return "p_filesz " + HexString(p.filesz) + " exceeds p_memsz " + HexString(p.memsz);
  if (!InsideRange(p.offset, p.filesz, file_size))
    return "its " + HexString(p.filesz) + " file bytes run past the end of the file (" +
           HexString(file_size) + " bytes)";
  // The test itself cannot overflow.
  if (p.memsz > UINT64_MAX - page || p.vaddr > UINT64_MAX - page - p.memsz)
    return "p_vaddr + p_memsz overflows";
  if (((p.offset ^ p.vaddr) & (page - 1)) != 0)
    return "p_offset and p_vaddr are not congruent modulo " + std::to_string(page);
  return "";
}
