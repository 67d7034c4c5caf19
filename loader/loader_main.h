// The loader's main routine: from the kernel's argument block to the
// program's first instruction.
#pragma once

#include "loader/commandv.h"
#include "loader/elf.h"
#include "loader/host.h"
#include "loader/lang.h"

// The loader record. It lies above the program's argument block, so it
// outlives the hand-off: the program's AT_PHDR points at phdr and its rdx
// may point into ps.path.
typedef struct ZAV_ALIGNED16 ZavLoader {
  ElfPhdrBuf phdr;
  PathSearcher ps;
} ZavLoader;

// di, the stack pointer at process entry and the low byte of rdx, from
// the entry points. Never returns.
ZAV_EXTERN_C ZAV_NORETURN void LoaderMain(long di, long* sp, int dl);

// Everything after the host recognition, for an entry that knows its host
// by other means. Never returns.
ZAV_NORETURN void RunLoader(const HostFacts* h);
