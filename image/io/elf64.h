// ELF64 little-endian as the image tools read it: zavtool build takes its
// programs and loaders apart with it, zavtool info the headers an image
// writes. Every field has a named offset; each is assembled from bytes
// (le_bytes.h), and only after a check in 64-bit arithmetic that it lies
// inside the bytes given. No struct is laid over file bytes.
//
// ParseElfProgram refuses what it cannot read, one message per check that
// names the offset, the field and what was expected there; the caller puts
// the file's name in front. The tests write their programs with a writer of
// their own (tests/loader/run/elf_writer.h), so that a misreading here is not
// mirrored there.
#ifndef DROPMOAT_IMAGE_IO_ELF64_H_
#define DROPMOAT_IMAGE_IO_ELF64_H_

#include <cstdint>
#include <string>
#include <vector>

// e_ident: the magic, then one byte each.
constexpr uint64_t kEiClass = 4;
constexpr uint64_t kEiData = 5;
constexpr uint64_t kEiVersion = 6;
constexpr uint64_t kEiOsabi = 7;
constexpr uint64_t kEiNident = 16;
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfData2Lsb = 1;

// The file header's fields.
constexpr uint64_t kEhType = 16;       // 2 bytes
constexpr uint64_t kEhMachine = 18;    // 2
constexpr uint64_t kEhVersion = 20;    // 4
constexpr uint64_t kEhEntry = 24;      // 8
constexpr uint64_t kEhPhoff = 32;      // 8
constexpr uint64_t kEhShoff = 40;      // 8
constexpr uint64_t kEhFlags = 48;      // 4
constexpr uint64_t kEhEhsize = 52;     // 2
constexpr uint64_t kEhPhentsize = 54;  // 2
constexpr uint64_t kEhPhnum = 56;      // 2
constexpr uint64_t kEhShentsize = 58;  // 2
constexpr uint64_t kEhShnum = 60;      // 2
constexpr uint64_t kEhShstrndx = 62;   // 2
constexpr uint64_t kElfHeaderSize = 64;

// A program header's fields.
constexpr uint64_t kPhType = 0;    // 4 bytes
constexpr uint64_t kPhFlags = 4;   // 4
constexpr uint64_t kPhOffset = 8;  // 8, and 8 each from here on
constexpr uint64_t kPhVaddr = 16;
constexpr uint64_t kPhPaddr = 24;
constexpr uint64_t kPhFilesz = 32;
constexpr uint64_t kPhMemsz = 40;
constexpr uint64_t kPhAlign = 48;
constexpr uint64_t kElfPhdrSize = 56;

// A section header's fields, those read here.
constexpr uint64_t kShType = 4;     // 4 bytes
constexpr uint64_t kShOffset = 24;  // 8
constexpr uint64_t kShSize = 32;    // 8
constexpr uint64_t kShLink = 40;    // 4
constexpr uint64_t kElfShdrSize = 64;

// A symbol's fields.
constexpr uint64_t kStName = 0;   // 4 bytes
constexpr uint64_t kStInfo = 4;   // 1
constexpr uint64_t kStValue = 8;  // 8
constexpr uint64_t kStSize = 16;  // 8
constexpr uint64_t kElfSymSize = 24;

// Values.
constexpr uint32_t kPtNull = 0;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtDynamic = 2;
constexpr uint32_t kPtInterp = 3;
constexpr uint32_t kPtNote = 4;
constexpr uint32_t kPtPhdr = 6;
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
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtStrtab = 3;

// e_flags of the headers that the image's loaders start: under its mask,
// the marker that says "argv[0] is already the program's path".
constexpr uint32_t kEfZavModern = 0x0101CA75;
constexpr uint32_t kEfZavModernMask = 0x1FFFFFF;

struct ElfHeader {
  uint8_t ident[kEiNident] = {};
  uint16_t type = 0;
  uint16_t machine = 0;
  uint32_t version = 0;
  uint64_t entry = 0;
  uint64_t phoff = 0;
  uint64_t shoff = 0;
  uint32_t flags = 0;
  uint16_t ehsize = 0;
  uint16_t phentsize = 0;
  uint16_t phnum = 0;
  uint16_t shentsize = 0;
  uint16_t shnum = 0;
  uint16_t shstrndx = 0;
};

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

// True when the four bytes at b[at] are inside b and are the magic 7f 45 4c 46.
bool HasElfMagic(const std::string& b, uint64_t at);

// The 64 header bytes at b[at], every field as it stands (nothing is
// checked but that the bytes are inside b); false when they are not.
bool DecodeElfHeader(const std::string& b, uint64_t at, ElfHeader* out);

// The 56 bytes of one program header at b[at]; false when they are not
// inside b.
bool DecodeElfPhdr(const std::string& b, uint64_t at, ElfPhdr* out);

// A 64-bit little-endian ELF file's header and program headers. It checks
// only what reading them needs (magic, class, data, e_phentsize, the table
// inside the file); the callers check their own rules.
bool ParseElfProgram(const std::string& file, ElfProgram* out, std::string* err);

// The value of the first symbol named `name` in the file's .symtab; false
// when there is no symbol table, no such symbol, or a table that does not
// lie inside the file.
bool FindElfSymbol(const std::string& file, const std::string& name, uint64_t* value);

#endif
