// The parts of ELF64 that the loader reads, and the buffers it reads them
// into. The buffers are 16-byte aligned, so the records may be read in
// place.
#pragma once

#include <stdint.h>

#include "loader/lang.h"

typedef struct ElfEhdr {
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
} ElfEhdr;

typedef struct ElfPhdr {
  uint32_t p_type;
  uint32_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
} ElfPhdr;

ZAV_STATIC_ASSERT(sizeof(ElfEhdr) == 64, "ELF64 file header");
ZAV_STATIC_ASSERT(sizeof(ElfPhdr) == 56, "ELF64 program header");

// The first 8192 bytes of the file; the header scan decodes over its start.
typedef union ZAV_ALIGNED16 ElfEhdrBuf {
  ElfEhdr ehdr;
  char buf[8192];
} ElfEhdrBuf;

// Room for 18 program headers.
typedef union ZAV_ALIGNED16 ElfPhdrBuf {
  ElfPhdr phdr[1];
  char buf[1024];
} ElfPhdrBuf;

enum {
  kElfClass32 = 1,
  kEtExec = 2,
  kEtDyn = 3,
  kEmX8664 = 62,
  kEmAarch64 = 183,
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

ZAV_STATIC_ASSERT(sizeof(ElfEhdrBuf) == 8192, "the head read from a file");
ZAV_STATIC_ASSERT(sizeof(ElfPhdrBuf) == 1024, "room for 18 program headers");

// The processor the loader is built for: the programs it accepts are the
// ones its machine type names.
#ifdef ZAV_AARCH64
#define ZAV_EM_MACHINE kEmAarch64
#define ZAV_MACHINE_NAME "aarch64"
#else
#define ZAV_EM_MACHINE kEmX8664
#define ZAV_MACHINE_NAME "x86-64"
#endif
