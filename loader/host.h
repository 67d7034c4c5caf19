// Recognising the host kernel from what it left at process entry.
#pragma once

#include "loader/lang.h"

typedef struct HostFacts {
  int os;             // host OS code
  long* block;        // the kernel's argument block (argc word)
  long* auxv;         // its auxiliary vector
  long pagesz;
  bool preserve_argv0;  // AT_FLAGS bit 0
} HostFacts;

// di and sp as the kernel left them, dl the low byte of rdx (8 from the
// macOS entry). On macOS the vector slot is cleared, since that kernel
// puts strings of its own there, not an auxiliary vector.
void RecognizeHost(long di, long* sp, int dl, HostFacts* h);
