// The program headers of a program that goes into an image: what the
// builder asks of each, how its messages name one, and their encoding.
// image/io/elf64.h reads them.
#ifndef DROPMOAT_IMAGE_BUILD_ELF_INPUT_H_
#define DROPMOAT_IMAGE_BUILD_ELF_INPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/io/elf64.h"

// "program header I (p_offset X, p_vaddr Y)", for messages.
std::string PhdrName(size_t i, const ElfPhdr& p);

// Headers that the C library or the kernel reads besides the loads; an
// image's table keeps them with their p_vaddr. The program's own notes give
// way to the image's, and PT_PHDR would describe the program's own table,
// not the image's.
bool KeptInTable(uint32_t type);

// What a program header of a static program that an image maps from its
// file breaks, whatever the processor: PT_INTERP or PT_DYNAMIC (refused by
// the loaders), or, for a PT_LOAD with memory, file bytes past the end of
// the file or beyond its memory, an end past 64 bits (with a page of room),
// or p_offset and p_vaddr not congruent modulo page. "" when it keeps them.
std::string ProgramHeaderFault(const ElfPhdr& p, uint64_t file_size, uint64_t page);

// The 56 bytes of one program header.
std::string EncodeElfPhdr(const ElfPhdr& p);

#endif
