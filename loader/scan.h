// Recognising a zav image and finding the ELF headers its launcher script
// writes out with printf.
#pragma once

#include <stddef.h>

#include "loader/elf.h"
#include "loader/lang.h"

// True when the buffer starts with one of the three image magics.
bool IsZavImage(const char* buf);

// Decodes one printf statement whose text starts at in (just after the
// opening quote), writing to out from its start; in_end is the end of the
// data read. Returns the number of bytes written and sets *next to the
// first byte not consumed.
size_t DecodeStatement(const char* in, const char* in_end, char* out, const char** next);

// Tries every header statement among the first n bytes of the header
// buffer with TryElf, in file order, and returns TryElf's message for the
// buffer as it stands after the last one (when nothing was started).
const char* ScanImage(ElfPhdrBuf* phdrs, ElfEhdrBuf* header, size_t n, const char* path,
                      int fd, long* block, long* auxv, long pagesz, int os);
