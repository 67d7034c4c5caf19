// The image's aarch64 half: the aarch64 program (static, non-PIE, entered
// through runtime/entry_aarch64.S), copied whole from its own ELF header to
// the end of its last segment's file bytes and mapped straight from the
// image, and the aarch64 loader that the launcher extracts.
//
// The program keeps its own addresses; the image only moves its file. So
// its place in the image must keep every PT_LOAD's p_offset and p_vaddr
// congruent modulo the largest aarch64 page the program allows for
// (kAarch64Page): it is placed at a multiple of that.
#ifndef DROPMOAT_IMAGE_BUILD_AARCH64_PROGRAM_H_
#define DROPMOAT_IMAGE_BUILD_AARCH64_PROGRAM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/build/elf_input.h"

constexpr uint64_t kAarch64Page = 0x8000;

struct Aarch64Program {
  ElfProgram elf;
  uint64_t size = 0;   // bytes the image holds: to the end of the last load's file bytes
  uint64_t lowest = 0; // lowest PT_LOAD p_vaddr, page-aligned
};

// Checks the rules above and the loader's (ELF64 little-endian, ET_EXEC,
// e_machine 183, no PT_INTERP or PT_DYNAMIC, loads inside the file and
// congruent, loads of different flags in pages of their own, e_entry =
// zav_entry inside an executable load). Messages name the file, the
// program header and the offset.
bool CheckAarch64Program(const std::string& file, const std::string& name, Aarch64Program* out,
                       std::string* err);

// The aarch64 loader the launcher runs on aarch64 Linux: an aarch64 ELF
// executable.
bool CheckAarch64Loader(const std::string& file, const std::string& name, std::string* err);

// The program's bytes as the image holds them: its own ELF header carries
// the marker that tells the image's loaders its argv[0] is its path
// (kEfZavModern), and names no section headers, since the image does not
// hold them.
std::string Aarch64ProgramCopy(const std::string& file, const Aarch64Program& prog);

// The outer aarch64 table: the outer header region read-only at
// (lowest - place), so that the table is mapped where a kernel computing
// AT_PHDR from e_phoff says it is; then the program's loads with p_offset
// moved by its place and the kept headers moved the same way; then the
// image's notes.
std::vector<ElfPhdr> MakeAarch64Table(const Aarch64Program& prog, uint64_t place,
                                      uint64_t header_size, uint64_t notes_offset,
                                      uint64_t notes_size);

#endif
