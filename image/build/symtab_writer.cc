#include "image/build/symtab_writer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/io/elf64.h"
#include "image/io/le_bytes.h"
#include "runtime/symtab.h"

namespace {

constexpr uint64_t kPageSize = 4096;

struct Kept {
  uint32_t first;
  uint64_t last;
  uint32_t name;
};

}  // namespace

bool MakeSymtab(const std::string& elf, std::string* table, std::string* err) {
  const uint64_t size = elf.size();
  ElfHeader h;
  if (!DecodeElfHeader(elf, 0, &h) || !HasElfMagic(elf, 0)) {
    *err = "offset 0: expected an ELF header";
    return false;
  }
  if (h.ident[kEiClass] != kElfClass64 || h.ident[kEiData] != kElfData2Lsb) {
    *err = "offset 4: expected class 2 (64-bit) and data 1 (little-endian)";
    return false;
  }

  const uint64_t phoff = h.phoff, phnum = h.phnum;
  if (h.phentsize != kElfPhdrSize || !InsideRange(phoff, phnum * kElfPhdrSize, size)) {
    *err = "program header table at " + HexString(phoff) + ": expected " +
           std::to_string(phnum) + " entries of 56 bytes inside the file";
    return false;
  }
  uint64_t base = UINT64_MAX, end = 0;
  for (uint64_t i = 0; i < phnum; ++i) {
    uint64_t ph = phoff + i * kElfPhdrSize;
    ElfPhdr p;
    DecodeElfPhdr(elf, ph, &p);
    if (p.type != kPtLoad) continue;
    uint64_t vaddr = p.vaddr, memsz = p.memsz;
    if (memsz == 0 || vaddr + memsz < vaddr) {
      *err = "program header at " + HexString(ph) +
             ": expected a PT_LOAD of non-zero size inside the address space";
      return false;
    }
    base = std::min(base, vaddr);
    end = std::max(end, vaddr + memsz - 1);
  }
  if (base == UINT64_MAX) {
    *err = "program header table at " + HexString(phoff) + ": no PT_LOAD entry";
    return false;
  }
  if (end - base > UINT32_MAX) {
    *err = "PT_LOAD segments span " + HexString(base) + " to " + HexString(end) +
           ": symbol offsets must fit in 32 bits";
    return false;
  }

  const uint64_t shoff = h.shoff, shnum = h.shnum;
  if (shnum == 0 || h.shentsize != kElfShdrSize ||
      !InsideRange(shoff, shnum * kElfShdrSize, size)) {
    *err = "section header table at " + HexString(shoff) + ": expected " +
           std::to_string(shnum) +
           " entries of 64 bytes inside the file (program stripped?)";
    return false;
  }
  uint64_t symsh = 0;
  for (uint64_t i = 0; i < shnum && symsh == 0; ++i)
    if (GetLe(elf, shoff + i * kElfShdrSize + kShType, 4) == kShtSymtab)
      symsh = shoff + i * kElfShdrSize;
  if (symsh == 0) {
    *err = "section header table at " + HexString(shoff) +
           ": no .symtab section (program stripped?)";
    return false;
  }
  uint64_t symoff = GetLe(elf, symsh + kShOffset, 8), symsize = GetLe(elf, symsh + kShSize, 8);
  uint64_t link = GetLe(elf, symsh + kShLink, 4);
  if (!InsideRange(symoff, symsize, size) || symsize % kElfSymSize != 0) {
    *err = "symbol table section at " + HexString(symoff) + ": expected " +
           std::to_string(symsize) +
           " bytes inside the file, a multiple of 24";
    return false;
  }
  uint64_t strsh = shoff + link * kElfShdrSize;
  if (link >= shnum || GetLe(elf, strsh + kShType, 4) != kShtStrtab) {
    *err = "section header at " + HexString(symsh) + ": sh_link " +
           std::to_string(link) + " does not name a string table";
    return false;
  }
  uint64_t stroff = GetLe(elf, strsh + kShOffset, 8), strsize = GetLe(elf, strsh + kShSize, 8);
  if (!InsideRange(stroff, strsize, size) || strsize == 0 ||
      elf[stroff + strsize - 1] != 0) {
    *err = "string table at " + HexString(stroff) + ": expected " +
           std::to_string(strsize) +
           " bytes inside the file ending in a zero byte";
    return false;
  }

  const uint64_t n = symsize / kElfSymSize;
  const uint64_t names_at = kSymtHeaderSize + 8 * n;
  const uint64_t pool_at = kSymtHeaderSize + 12 * n;
  if (pool_at + strsize > UINT32_MAX - kPageSize) {
    *err = "symbol table section at " + HexString(symoff) +
           ": too large for a table with 32-bit offsets";
    return false;
  }
  const uint64_t tsize = (pool_at + strsize + kPageSize - 1) / kPageSize * kPageSize;

  // Candidates in ELF order, then a stable sort keeps that order among
  // symbols at one address.
  std::vector<Kept> kept;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t sym = symoff + i * kElfSymSize;
    uint32_t name = static_cast<uint32_t>(GetLe(elf, sym + kStName, 4));
    unsigned type = static_cast<unsigned char>(elf[sym + kStInfo]) & 0xF;
    uint64_t value = GetLe(elf, sym + kStValue, 8), ssize = GetLe(elf, sym + kStSize, 8);
    if (ssize == 0 || (type != 1 && type != 2)) continue;
    if (value < base || value > end) continue;
    if (name >= strsize) {
      *err = "symbol at " + HexString(sym) + ": name offset " + HexString(name) +
             " lies outside the string table of " + std::to_string(strsize) +
             " bytes";
      return false;
    }
    uint64_t first = value - base;
    uint64_t last = first + ssize - 1;
    if (last < first || last > UINT32_MAX) last = UINT32_MAX;
    kept.push_back({static_cast<uint32_t>(first), last, name});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.first < b.first; });
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [](const Kept& a, const Kept& b) {
                           return a.first == b.first;
                         }),
             kept.end());
  for (size_t i = 0; i + 1 < kept.size(); ++i)
    if (kept[i].last >= kept[i + 1].first) kept[i].last = kept[i + 1].first - 1;

  table->assign(tsize, '\0');
  table->replace(0, 4, "SYMT");
  PutLe(table, kSymtVersion, 1, 4);
  PutLe(table, kSymtCount, kept.size(), 8);
  PutLe(table, kSymtSize, tsize, 8);
  PutLe(table, kSymtMapSize, tsize, 8);
  PutLe(table, kSymtAddrBase, base, 8);
  PutLe(table, kSymtAddrEnd, end, 8);
  PutLe(table, kSymtNamesOffset, names_at, 4);
  PutLe(table, kSymtPoolOffset, pool_at, 4);
  for (size_t i = 0; i < kept.size(); ++i) {
    PutLe(table, kSymtHeaderSize + 8 * i, kept[i].first, 4);
    PutLe(table, kSymtHeaderSize + 8 * i + 4, kept[i].last, 4);
    PutLe(table, names_at + 4 * i, kept[i].name, 4);
  }
  table->replace(pool_at, strsize, elf, stroff, strsize);
  return true;
}
