/*
 * Looks a function up by name in an ELF64 image already mapped in memory. VdsoSymbol checks the
 * header, finds the load and dynamic segments, and takes the table addresses from the dynamic
 * section. SymbolCount then gets the number of symbols from a hash table, and a linear scan
 * compares names with SameName. Table addresses go through At, whose null for a range outside the
 * load segment ends the lookup with null.
 */
#include "sys/vdso.h"

#include <elf.h>

SysVdsoClock g_sys_vdso_clock_gettime;

namespace {

// The image's bytes as its load segment spans them, and the address a
// virtual address of the image has in memory.
struct Image {
  const char* base;
  Elf64_Addr vaddr;  // the load segment's
  Elf64_Xword size;  // its size in memory
};

// Subtracting in steps keeps addr + len from overflowing: with vaddr 0, size 0x1000 and addr
// 0xff8, len 8 passes and len 9 gives null.
const void* At(const Image& im, Elf64_Addr addr, Elf64_Xword len) {
  if (addr < im.vaddr || addr - im.vaddr > im.size || len > im.size - (addr - im.vaddr)) {
    return nullptr;
  }
  return im.base + (addr - im.vaddr);
}

// room is what is left of the string table from a on; a name with no terminator within it does not
// match.
bool SameName(const char* a, const char* b, Elf64_Xword room) {
  Elf64_Xword i = 0;
  for (; i < room && a[i] && a[i] == b[i]; ++i) {
  }
  return i < room && a[i] == b[i];
}

// The number of dynamic symbols: DT_HASH says it; with DT_GNU_HASH alone
// it is one past the last symbol the chains reach.
Elf64_Xword SymbolCount(const Image& im, Elf64_Addr hash, Elf64_Addr gnu_hash) {
  if (hash) {
    const Elf32_Word* h = static_cast<const Elf32_Word*>(At(im, hash, 8));
    return h ? h[1] : 0;
  }
  const Elf32_Word* g = static_cast<const Elf32_Word*>(At(im, gnu_hash, 16));
  if (!g) return 0;
  Elf32_Word nbuckets = g[0], symoffset = g[1], bloom = g[2];
  // The 16-byte header is followed by 8-byte bloom words, then 4-byte buckets: with bloom 1 and
  // nbuckets 2, the buckets start at offset 24 and the chains at 32.
  Elf64_Addr buckets = gnu_hash + 16 + Elf64_Addr{bloom} * 8;
  const Elf32_Word* b = static_cast<const Elf32_Word*>(At(im, buckets, Elf64_Xword{nbuckets} * 4));
  if (!b) return 0;
  Elf32_Word last = 0;
  for (Elf32_Word i = 0; i < nbuckets; ++i) {
    if (b[i] > last) last = b[i];
  }
  // Empty buckets hold 0, so nothing is hashed here and only the symbols below symoffset count.
  // Returning also keeps last - symoffset from wrapping.
  if (last < symoffset) return symoffset;
  Elf64_Addr chains = buckets + Elf64_Addr{nbuckets} * 4;
  for (;; ++last) {
    const Elf32_Word* c = static_cast<const Elf32_Word*>(
        At(im, chains + Elf64_Addr{last - symoffset} * 4, 4));
    if (!c) return 0;
    if (*c & 1) return Elf64_Xword{last} + 1;
  }
}

}  // namespace

void* VdsoSymbol(const void* image, const char* name) {
  if (!image) return nullptr;
  const char* base = static_cast<const char*>(image);
  const Elf64_Ehdr* eh = static_cast<const Elf64_Ehdr*>(image);
  // These limits keep the program headers within 4096 + 64 * 56 = 7680 bytes of the image's start,
  // before there is an Image for At to check against.
  if (eh->e_ident[EI_MAG0] != ELFMAG0 || eh->e_ident[EI_MAG1] != ELFMAG1 ||
      eh->e_ident[EI_MAG2] != ELFMAG2 || eh->e_ident[EI_MAG3] != ELFMAG3 ||
      eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_phentsize != sizeof(Elf64_Phdr) ||
      eh->e_phoff > 4096 || eh->e_phnum > 64) {
    return nullptr;
  }
  // The one load segment maps the file from its start; the dynamic
  // section lies within it.
  const Elf64_Phdr* ph = reinterpret_cast<const Elf64_Phdr*>(base + eh->e_phoff);
  const Elf64_Phdr* load = nullptr;
  const Elf64_Phdr* dynamic = nullptr;
  for (int i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type == PT_LOAD && !load) load = &ph[i];
    if (ph[i].p_type == PT_DYNAMIC) dynamic = &ph[i];
  }
  if (!load || !dynamic || load->p_offset != 0) return nullptr;
  Image im = {base, load->p_vaddr, load->p_memsz};
  const Elf64_Dyn* dyn = static_cast<const Elf64_Dyn*>(At(im, dynamic->p_vaddr, dynamic->p_memsz));
  if (!dyn) return nullptr;
  Elf64_Addr symtab = 0, strtab = 0, hash = 0, gnu_hash = 0;
  Elf64_Xword strsz = 0;
  for (Elf64_Xword i = 0; i < dynamic->p_memsz / sizeof *dyn && dyn[i].d_tag != DT_NULL; ++i) {
    switch (dyn[i].d_tag) {
      case DT_SYMTAB: symtab = dyn[i].d_un.d_ptr; break;
      case DT_STRTAB: strtab = dyn[i].d_un.d_ptr; break;
      case DT_STRSZ: strsz = dyn[i].d_un.d_val; break;
      case DT_HASH: hash = dyn[i].d_un.d_ptr; break;
      case DT_GNU_HASH: gnu_hash = dyn[i].d_un.d_ptr; break;
    }
  }
  Elf64_Xword count = SymbolCount(im, hash, gnu_hash);
  const Elf64_Sym* syms = static_cast<const Elf64_Sym*>(At(im, symtab, count * sizeof(Elf64_Sym)));
  const char* strs = static_cast<const char*>(At(im, strtab, strsz));
  // A count of 0 asks At for zero bytes, which can succeed, so it is tested separately.
  if (!syms || !strs || !count) return nullptr;
  for (Elf64_Xword s = 0; s < count; ++s) {
    // An st_name below strsz leaves SameName a room of at least 1.
    if (syms[s].st_name >= strsz || syms[s].st_shndx == SHN_UNDEF ||
        ELF64_ST_TYPE(syms[s].st_info) != STT_FUNC) {
      continue;
    }
    if (!SameName(strs + syms[s].st_name, name, strsz - syms[s].st_name)) continue;
    return const_cast<void*>(At(im, syms[s].st_value, 1));
  }
  return nullptr;
}
