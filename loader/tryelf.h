// Checking a candidate ELF header and starting the program it describes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "loader/elf.h"

// The loader's own image, which no segment may cover: from its link
// address to the end of its read-only data.
constexpr uintptr_t kLoaderStart = 0x7f000000;
uintptr_t LoaderEnd();

// Returns a message for a rejection the caller may try to recover from
// (another candidate); ends the process through Pexit for a fatal one;
// otherwise maps the program and enters it, never returning. head is how
// many bytes at the start of header are the file's own, 0 when the header
// was decoded from an image's header statement; the program gets its path
// in rdx only then, or when its notes within those bytes hold the loader's
// mark (see loader_main.cc). block is the program's argument block, auxv
// the auxiliary vector inside it.
const char* TryElf(ElfPhdrBuf* phdrs, ElfEhdrBuf* header, size_t head, const char* path,
                   int fd, long* block, long* auxv, long pagesz, int os);

// handoff is what the program gets in rdx: its path, or null.
[[noreturn]] void Spawn(const char* path, const char* handoff, int fd, long* block,
                        ElfEhdr* e, ElfPhdr* p, uintptr_t pg, int os);

// Sets rsp to sp and jumps to entry with rdi = di, rdx = handoff, rcx = os,
// every other general register 0.
extern "C" [[noreturn]] void EnterProgram(long di, uintptr_t entry, const char* handoff,
                                          long os, long* sp);
