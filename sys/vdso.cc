#include "sys/vdso.h"

#include <elf.h>

SysVdsoClock g_sys_vdso_clock_gettime;

namespace {

bool SameName(const char* a, const char* b, unsigned long room) {
  unsigned long i = 0;
  for (; i < room && a[i] && a[i] == b[i]; ++i) {
  }
  return i < room && a[i] == b[i];
}

}  // namespace

void* VdsoSymbol(const void* image, const char* name) {
  if (!image) return nullptr;
  const char* base = static_cast<const char*>(image);
  const Elf64_Ehdr* eh = static_cast<const Elf64_Ehdr*>(image);
  if (eh->e_ident[EI_MAG0] != ELFMAG0 || eh->e_ident[EI_MAG1] != ELFMAG1 ||
      eh->e_ident[EI_MAG2] != ELFMAG2 || eh->e_ident[EI_MAG3] != ELFMAG3 ||
      eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_phentsize != sizeof(Elf64_Phdr) ||
      eh->e_shentsize != sizeof(Elf64_Shdr)) {
    return nullptr;
  }
  // The load segment holds the whole file: its size bounds every offset,
  // and its address turns a symbol's value into a place in the image.
  const Elf64_Phdr* load = nullptr;
  const Elf64_Phdr* ph = reinterpret_cast<const Elf64_Phdr*>(base + eh->e_phoff);
  for (int i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type == PT_LOAD) {
      load = &ph[i];
      break;
    }
  }
  if (!load || load->p_offset != 0) return nullptr;
  Elf64_Xword size = load->p_filesz;
  if (eh->e_shoff > size || (size - eh->e_shoff) / sizeof(Elf64_Shdr) < eh->e_shnum) {
    return nullptr;
  }
  const Elf64_Shdr* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum) continue;
    const Elf64_Shdr& strs = sh[sh[i].sh_link];
    if (sh[i].sh_offset > size || sh[i].sh_size > size - sh[i].sh_offset ||
        strs.sh_offset > size || strs.sh_size > size - strs.sh_offset) {
      return nullptr;
    }
    const Elf64_Sym* syms = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
    Elf64_Xword count = sh[i].sh_size / sizeof(Elf64_Sym);
    for (Elf64_Xword s = 0; s < count; ++s) {
      if (syms[s].st_name >= strs.sh_size || syms[s].st_shndx == SHN_UNDEF ||
          ELF64_ST_TYPE(syms[s].st_info) != STT_FUNC) {
        continue;
      }
      const char* sname = base + strs.sh_offset + syms[s].st_name;
      if (!SameName(sname, name, strs.sh_size - syms[s].st_name)) continue;
      if (syms[s].st_value < load->p_vaddr || syms[s].st_value - load->p_vaddr >= size) {
        return nullptr;
      }
      return const_cast<char*>(base + (syms[s].st_value - load->p_vaddr));
    }
  }
  return nullptr;
}
