// Small hand-made programs for the loader: each prints "ok\n" and exits 0
// when everything it checks about its own memory holds, and exits with the
// number of the failed check otherwise.
#ifndef TESTS_LOADER_RUN_CRAFTED_H_
#define TESTS_LOADER_RUN_CRAFTED_H_

#include <cstdint>

#include "tests/loader/run/elf_writer.h"

namespace zavtest {

inline constexpr uint64_t kTinyBase = 0x400000;
inline constexpr uint64_t kTinyCode = 0x800;  // room for 18 program headers before it
inline constexpr uint64_t kTinySize = 0xa00;

// ET_EXEC, one R+X segment at 0x400000 holding header, table and code.
ElfFile TinyExec();

// ET_EXEC with segments that exercise every mapping step: a read-only one
// whose bss starts inside its last file page and goes on for three pages, a
// writable one without bss (file bytes after its end stay visible), a pure
// bss one at an address that isn't page-aligned, and a writable one whose
// bss shares its only page.
ElfFile BssExec();

// ET_DYN with segments at 0 (code) and 0x10000 (data and bss); the text it
// prints lies in the second segment.
ElfFile TinyDyn();

}  // namespace zavtest

#endif  // TESTS_LOADER_RUN_CRAFTED_H_
