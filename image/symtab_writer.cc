#include "image/symtab_writer.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <vector>

#include "runtime/symtab.h"

namespace {

constexpr uint64_t kPageSize = 4096;

// ELF64 field offsets and values used here.
constexpr size_t kEhdrSize = 64;
constexpr size_t kPhoff = 32, kShoff = 40, kPhentsize = 54, kPhnum = 56,
                 kShentsize = 58, kShnum = 60;
constexpr size_t kPhdrSize = 56, kShdrSize = 64, kSymSize = 24;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2, kShtStrtab = 3;

uint64_t Get(const std::string& s, uint64_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

void Put(std::string* s, uint64_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

std::string Hex(uint64_t v) {
  std::ostringstream o;
  o << "0x" << std::hex << v;
  return o.str();
}

// True when [off, off + len) lies inside a file of `size` bytes.
bool Inside(uint64_t off, uint64_t len, uint64_t size) {
  return off <= size && len <= size - off;
}

struct Kept {
  uint32_t first;
  uint64_t last;
  uint32_t name;
};

}  // namespace

bool MakeSymtab(const std::string& elf, std::string* table, std::string* err) {
  const uint64_t size = elf.size();
  if (size < kEhdrSize || elf.compare(0, 4, "\x7f" "ELF") != 0) {
    *err = "offset 0: expected an ELF header";
    return false;
  }
  if (elf[4] != 2 || elf[5] != 1) {
    *err = "offset 4: expected class 2 (64-bit) and data 1 (little-endian)";
    return false;
  }

  uint64_t phoff = Get(elf, kPhoff, 8);
  uint64_t phentsize = Get(elf, kPhentsize, 2);
  uint64_t phnum = Get(elf, kPhnum, 2);
  if (phentsize != kPhdrSize || !Inside(phoff, phnum * kPhdrSize, size)) {
    *err = "program header table at " + Hex(phoff) + ": expected " +
           std::to_string(phnum) + " entries of 56 bytes inside the file";
    return false;
  }
  uint64_t base = UINT64_MAX, end = 0;
  for (uint64_t i = 0; i < phnum; ++i) {
    uint64_t ph = phoff + i * kPhdrSize;
    if (Get(elf, ph, 4) != kPtLoad) continue;
    uint64_t vaddr = Get(elf, ph + 16, 8), memsz = Get(elf, ph + 40, 8);
    if (memsz == 0 || vaddr + memsz < vaddr) {
      *err = "program header at " + Hex(ph) +
             ": expected a PT_LOAD of non-zero size inside the address space";
      return false;
    }
    base = std::min(base, vaddr);
    end = std::max(end, vaddr + memsz - 1);
  }
  if (base == UINT64_MAX) {
    *err = "program header table at " + Hex(phoff) + ": no PT_LOAD entry";
    return false;
  }
  if (end - base > UINT32_MAX) {
    *err = "PT_LOAD segments span " + Hex(base) + " to " + Hex(end) +
           ": symbol offsets must fit in 32 bits";
    return false;
  }

  uint64_t shoff = Get(elf, kShoff, 8);
  uint64_t shentsize = Get(elf, kShentsize, 2);
  uint64_t shnum = Get(elf, kShnum, 2);
  if (shnum == 0 || shentsize != kShdrSize ||
      !Inside(shoff, shnum * kShdrSize, size)) {
    *err = "section header table at " + Hex(shoff) + ": expected " +
           std::to_string(shnum) +
           " entries of 64 bytes inside the file (program stripped?)";
    return false;
  }
  uint64_t symsh = 0;
  for (uint64_t i = 0; i < shnum && symsh == 0; ++i)
    if (Get(elf, shoff + i * kShdrSize + 4, 4) == kShtSymtab)
      symsh = shoff + i * kShdrSize;
  if (symsh == 0) {
    *err = "section header table at " + Hex(shoff) +
           ": no .symtab section (program stripped?)";
    return false;
  }
  uint64_t symoff = Get(elf, symsh + 24, 8), symsize = Get(elf, symsh + 32, 8);
  uint64_t link = Get(elf, symsh + 40, 4);
  if (!Inside(symoff, symsize, size) || symsize % kSymSize != 0) {
    *err = "symbol table section at " + Hex(symoff) + ": expected " +
           std::to_string(symsize) +
           " bytes inside the file, a multiple of 24";
    return false;
  }
  uint64_t strsh = shoff + link * kShdrSize;
  if (link >= shnum || Get(elf, strsh + 4, 4) != kShtStrtab) {
    *err = "section header at " + Hex(symsh) + ": sh_link " +
           std::to_string(link) + " does not name a string table";
    return false;
  }
  uint64_t stroff = Get(elf, strsh + 24, 8), strsize = Get(elf, strsh + 32, 8);
  if (!Inside(stroff, strsize, size) || strsize == 0 ||
      elf[stroff + strsize - 1] != 0) {
    *err = "string table at " + Hex(stroff) + ": expected " +
           std::to_string(strsize) +
           " bytes inside the file ending in a zero byte";
    return false;
  }

  const uint64_t n = symsize / kSymSize;
  const uint64_t names_at = kSymtHeaderSize + 8 * n;
  const uint64_t pool_at = kSymtHeaderSize + 12 * n;
  if (pool_at + strsize > UINT32_MAX - kPageSize) {
    *err = "symbol table section at " + Hex(symoff) +
           ": too large for a table with 32-bit offsets";
    return false;
  }
  const uint64_t tsize = (pool_at + strsize + kPageSize - 1) / kPageSize * kPageSize;

  // Candidates in ELF order, then a stable sort keeps that order among
  // symbols at one address.
  std::vector<Kept> kept;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t sym = symoff + i * kSymSize;
    uint32_t name = static_cast<uint32_t>(Get(elf, sym, 4));
    unsigned type = static_cast<unsigned char>(elf[sym + 4]) & 0xF;
    uint64_t value = Get(elf, sym + 8, 8), ssize = Get(elf, sym + 16, 8);
    if (ssize == 0 || (type != 1 && type != 2)) continue;
    if (value < base || value > end) continue;
    if (name >= strsize) {
      *err = "symbol at " + Hex(sym) + ": name offset " + Hex(name) +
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
  Put(table, kSymtVersion, 1, 4);
  Put(table, kSymtCount, kept.size(), 8);
  Put(table, kSymtSize, tsize, 8);
  Put(table, kSymtMapSize, tsize, 8);
  Put(table, kSymtAddrBase, base, 8);
  Put(table, kSymtAddrEnd, end, 8);
  Put(table, kSymtNamesOffset, names_at, 4);
  Put(table, kSymtPoolOffset, pool_at, 4);
  for (size_t i = 0; i < kept.size(); ++i) {
    Put(table, kSymtHeaderSize + 8 * i, kept[i].first, 4);
    Put(table, kSymtHeaderSize + 8 * i + 4, kept[i].last, 4);
    Put(table, names_at + 4 * i, kept[i].name, 4);
  }
  table->replace(pool_at, strsize, elf, stroff, strsize);
  return true;
}
