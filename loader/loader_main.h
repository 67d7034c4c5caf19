// The loader's main routine: from the kernel's argument block to the
// program's first instruction.
#pragma once

#include "loader/commandv.h"
#include "loader/elf.h"

// The loader record. It lies above the program's argument block, so it
// outlives the hand-off: the program's AT_PHDR points at phdr and its rdx
// may point into ps.path.
struct alignas(16) ZavLoader {
  ElfPhdrBuf phdr;
  PathSearcher ps;
};

// di, the stack pointer at process entry and the low byte of rdx, from
// the entry points. Never returns.
extern "C" [[noreturn]] void LoaderMain(long di, long* sp, int dl);
