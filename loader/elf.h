// The parts of ELF64 that the loader reads, and the buffers it reads them
// into. The buffers are 16-byte aligned, so the records may be read in
// place.
#pragma once

#include <stdint.h>

struct ElfEhdr {
  unsigned char e_ident[16];
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_version;
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint32_t e_flags;
  uint16_t e_ehsize;
  uint16_t e_phentsize;
  uint16_t e_phnum;
  uint16_t e_shentsize;
  uint16_t e_shnum;
  uint16_t e_shstrndx;
};

struct ElfPhdr {
  uint32_t p_type;
  uint32_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

static_assert(sizeof(ElfEhdr) == 64);
static_assert(sizeof(ElfPhdr) == 56);

// The first 8192 bytes of the file; the header scan decodes over its start.
union alignas(16) ElfEhdrBuf {
  ElfEhdr ehdr;
  char buf[8192];
};

// Room for 18 program headers.
union alignas(16) ElfPhdrBuf {
  ElfPhdr phdr[1];
  char buf[1024];
};

enum : unsigned {
  kElfClass32 = 1,
  kEtExec = 2,
  kEtDyn = 3,
  kEmX8664 = 62,
  kPtLoad = 1,
  kPtDynamic = 2,
  kPtInterp = 3,
  kPtNote = 4,
  kPfX = 1,
  kPfW = 2,
  kPfR = 4,
  kAtNull = 0,
  kAtPhdr = 3,
  kAtPhent = 4,
  kAtPhnum = 5,
  kAtPagesz = 6,
  kAtFlags = 8,
  kAtNetbsdMarker = 2014,  // only NetBSD's kernel passes this type
};

static_assert(sizeof(ElfEhdrBuf) == 8192);
static_assert(sizeof(ElfPhdrBuf) == 1024);
