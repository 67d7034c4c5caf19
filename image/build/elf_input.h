// Reading a program that goes into an image: its file header, its
// program headers, and one symbol by name. Only what the builder needs;
// every failure names the offset and what was expected there.
#ifndef DROPMOAT_IMAGE_BUILD_ELF_INPUT_H_
#define DROPMOAT_IMAGE_BUILD_ELF_INPUT_H_

#include <cstdint>
#include <string>
#include <vector>

// ELF values the image views use.
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtDynamic = 2;
constexpr uint32_t kPtInterp = 3;
constexpr uint32_t kPtNote = 4;
constexpr uint32_t kPtTls = 7;
constexpr uint32_t kPtGnuEhFrame = 0x6474e550;
constexpr uint32_t kPtGnuStack = 0x6474e551;
constexpr uint32_t kPtGnuRelro = 0x6474e552;
constexpr uint32_t kPtGnuProperty = 0x6474e553;
constexpr uint32_t kPfX = 1;
constexpr uint32_t kPfW = 2;
constexpr uint32_t kPfR = 4;
constexpr uint16_t kEtExec = 2;
constexpr uint16_t kEtDyn = 3;
constexpr uint16_t kEmX86_64 = 62;
constexpr uint16_t kEmAarch64 = 183;
constexpr uint64_t kElfHeaderSize = 64;
constexpr uint64_t kElfPhdrSize = 56;

struct ElfPhdr {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t vaddr = 0;
  uint64_t paddr = 0;
  uint64_t filesz = 0;
  uint64_t memsz = 0;
  uint64_t align = 0;
};

struct ElfProgram {
  uint16_t type = 0;
  uint16_t machine = 0;
  uint64_t entry = 0;
  std::vector<ElfPhdr> phdrs;
};

// Parses a 64-bit little-endian ELF file's header and program headers. It
// checks only the structure (sizes, bounds); the builder checks the rules.
bool ParseElfProgram(const std::string& file, ElfProgram* out, std::string* err);

// The value of the first symbol named `name` in the file's .symtab; false
// when there is no symbol table or no such symbol.
bool FindElfSymbol(const std::string& file, const std::string& name, uint64_t* value);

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
