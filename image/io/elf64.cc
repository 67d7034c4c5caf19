#include "image/io/elf64.h"

#include <cstring>

#include "image/io/le_bytes.h"

bool HasElfMagic(const std::string& b, uint64_t at) {
  return InsideRange(at, 4, b.size()) && b.compare(at, 4, "\177ELF") == 0;
}

bool DecodeElfHeader(const std::string& b, uint64_t at, ElfHeader* out) {
  if (!InsideRange(at, kElfHeaderSize, b.size())) return false;
  for (uint64_t i = 0; i < kEiNident; ++i) out->ident[i] = static_cast<uint8_t>(b[at + i]);
  out->type = static_cast<uint16_t>(GetLe(b, at + kEhType, 2));
  out->machine = static_cast<uint16_t>(GetLe(b, at + kEhMachine, 2));
  out->version = static_cast<uint32_t>(GetLe(b, at + kEhVersion, 4));
  out->entry = GetLe(b, at + kEhEntry, 8);
  out->phoff = GetLe(b, at + kEhPhoff, 8);
  out->shoff = GetLe(b, at + kEhShoff, 8);
  out->flags = static_cast<uint32_t>(GetLe(b, at + kEhFlags, 4));
  out->ehsize = static_cast<uint16_t>(GetLe(b, at + kEhEhsize, 2));
  out->phentsize = static_cast<uint16_t>(GetLe(b, at + kEhPhentsize, 2));
  out->phnum = static_cast<uint16_t>(GetLe(b, at + kEhPhnum, 2));
  out->shentsize = static_cast<uint16_t>(GetLe(b, at + kEhShentsize, 2));
  out->shnum = static_cast<uint16_t>(GetLe(b, at + kEhShnum, 2));
  out->shstrndx = static_cast<uint16_t>(GetLe(b, at + kEhShstrndx, 2));
  return true;
}

bool DecodeElfPhdr(const std::string& b, uint64_t at, ElfPhdr* out) {
  if (!InsideRange(at, kElfPhdrSize, b.size())) return false;
  out->type = static_cast<uint32_t>(GetLe(b, at + kPhType, 4));
  out->flags = static_cast<uint32_t>(GetLe(b, at + kPhFlags, 4));
  out->offset = GetLe(b, at + kPhOffset, 8);
  out->vaddr = GetLe(b, at + kPhVaddr, 8);
  out->paddr = GetLe(b, at + kPhPaddr, 8);
  out->filesz = GetLe(b, at + kPhFilesz, 8);
  out->memsz = GetLe(b, at + kPhMemsz, 8);
  out->align = GetLe(b, at + kPhAlign, 8);
  return true;
}

bool ParseElfProgram(const std::string& file, ElfProgram* out, std::string* err) {
  ElfHeader h;
  if (!DecodeElfHeader(file, 0, &h) || !HasElfMagic(file, 0)) {
    *err = "offset 0x0: expected the ELF magic 7f 45 4c 46";
    return false;
  }
  if (h.ident[kEiClass] != kElfClass64) {
    *err = "offset " + HexString(kEiClass) + ": EI_CLASS is " + std::to_string(h.ident[kEiClass]) +
           ", expected 2 (64-bit)";
    return false;
  }
  if (h.ident[kEiData] != kElfData2Lsb) {
    *err = "offset " + HexString(kEiData) + ": EI_DATA is " + std::to_string(h.ident[kEiData]) +
           ", expected 1 (little-endian)";
    return false;
  }
  if (h.phnum != 0 && h.phentsize != kElfPhdrSize) {
    *err = "offset " + HexString(kEhPhentsize) + ": e_phentsize is " + std::to_string(h.phentsize) +
           ", expected 56";
    return false;
  }
  // e_phnum has 16 bits: the table's size cannot overflow, its end can.
  if (!InsideRange(h.phoff, h.phnum * kElfPhdrSize, file.size())) {
    *err = "offset " + HexString(kEhPhoff) + ": the program header table at e_phoff " +
           HexString(h.phoff) + " (" + std::to_string(h.phnum) +
           " entries) runs past the end of the file";
    return false;
  }
  out->type = h.type;
  out->machine = h.machine;
  out->entry = h.entry;
  out->phdrs.assign(h.phnum, ElfPhdr{});
  for (uint64_t i = 0; i < h.phnum; ++i)
    DecodeElfPhdr(file, h.phoff + i * kElfPhdrSize, &out->phdrs[i]);
  return true;
}

bool FindElfSymbol(const std::string& file, const std::string& name, uint64_t* value) {
  ElfHeader h;
  if (!DecodeElfHeader(file, 0, &h)) return false;
  const uint64_t shnum = h.shnum;
  if (h.shentsize != kElfShdrSize || !InsideRange(h.shoff, shnum * kElfShdrSize, file.size()))
    return false;
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t sh = h.shoff + i * kElfShdrSize;
    if (GetLe(file, sh + kShType, 4) != kShtSymtab) continue;
    const uint64_t symoff = GetLe(file, sh + kShOffset, 8);
    const uint64_t symsize = GetLe(file, sh + kShSize, 8);
    const uint64_t link = GetLe(file, sh + kShLink, 4);
    if (link >= shnum || !InsideRange(symoff, symsize, file.size())) return false;
    const uint64_t strsh = h.shoff + link * kElfShdrSize;
    const uint64_t stroff = GetLe(file, strsh + kShOffset, 8);
    const uint64_t strsize = GetLe(file, strsh + kShSize, 8);
    if (!InsideRange(stroff, strsize, file.size())) return false;
    for (uint64_t s = 0; s + kElfSymSize <= symsize; s += kElfSymSize) {
      const uint64_t nameoff = GetLe(file, symoff + s + kStName, 4);
      if (nameoff >= strsize) continue;
      const char* n = file.data() + stroff + nameoff;
      if (strnlen(n, strsize - nameoff) == name.size() &&
          std::memcmp(n, name.data(), name.size()) == 0) {
        *value = GetLe(file, symoff + s + kStValue, 8);
        return true;
      }
    }
    return false;
  }
  return false;
}
