// The ELF pieces that an image writes for its x86-64 program: the 64-byte
// file header that a header statement carries, the program header tables,
// and the notes that name the format's version and the BSD ABIs.
#ifndef DROPMOAT_IMAGE_BUILD_ELF_HEADERS_H_
#define DROPMOAT_IMAGE_BUILD_ELF_HEADERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/build/elf_input.h"

// Version 1.10, as the NetBSD note writes a version: major * 1e8 + minor * 1e6.
constexpr uint32_t kZavNoteVersion = 110000000;
constexpr uint32_t kNetbsdNoteVersion = 901000000;
constexpr size_t kOuterNotesSize = 68;
constexpr size_t kInnerNotesSize = 48;

// The file header a statement decodes to: ET_EXEC, the machine (x86-64
// unless said otherwise), OS ABI 9, no section headers.
std::string MakeStatementHeader(uint64_t entry, uint64_t phoff, uint16_t phnum, uint32_t flags,
                                uint16_t machine = kEmX86_64);

// The notes "ZAV" (outer only), "OpenBSD" and "NetBSD".
std::string MakeNotes(bool outer);

// The two entries an image's table adds to a program's own: its header
// region, read-only from file offset 0 at address base, so that the table
// is mapped where a kernel that computes AT_PHDR from e_phoff says it is;
// and the PT_NOTE of the image's notes at offset, mapped with it.
ElfPhdr HeaderRegionLoad(uint64_t base, uint64_t size, uint64_t align);
ElfPhdr ImageNotesEntry(uint64_t base, uint64_t offset, uint64_t size);

// The entries one after another.
std::string EncodePhdrTable(const std::vector<ElfPhdr>& table);

#endif
