// Test-side writer of ELF64 files: the tests describe a file header and a
// program header table field by field and get the bytes, so every check of
// the loader can be reached with a file that differs from a good one in one
// field. Also reads the same records back from files the compiler made.
#ifndef TESTS_LOADER_RUN_ELF_WRITER_H_
#define TESTS_LOADER_RUN_ELF_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavtest {

inline constexpr uint32_t kPtNull = 0;
inline constexpr uint32_t kPtLoad = 1;
inline constexpr uint32_t kPtDynamic = 2;
inline constexpr uint32_t kPtInterp = 3;
inline constexpr uint32_t kPtNote = 4;
inline constexpr uint32_t kPtTls = 7;
inline constexpr uint32_t kPtGnuStack = 0x6474e551;
inline constexpr uint32_t kPfX = 1;
inline constexpr uint32_t kPfW = 2;
inline constexpr uint32_t kPfR = 4;
inline constexpr uint16_t kEtExec = 2;
inline constexpr uint16_t kEtDyn = 3;

struct Ehdr {
  uint8_t magic[4] = {0x7f, 'E', 'L', 'F'};
  uint8_t cls = 2;  // 64-bit
  uint8_t data = 1;
  uint8_t ident_version = 1;
  uint8_t osabi = 0;
  uint16_t type = kEtExec;
  uint16_t machine = 62;
  uint32_t version = 1;
  uint64_t entry = 0;
  uint64_t phoff = 64;
  uint64_t shoff = 0;
  uint32_t flags = 0;
  uint16_t ehsize = 64;
  uint16_t phentsize = 56;
  uint16_t phnum = 0;
  uint16_t shentsize = 0;
  uint16_t shnum = 0;
  uint16_t shstrndx = 0;
};

struct Phdr {
  uint32_t type = kPtNull;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t vaddr = 0;
  uint64_t paddr = 0;
  uint64_t filesz = 0;
  uint64_t memsz = 0;
  uint64_t align = 0;
};

std::string EncodeEhdr(const Ehdr& h);  // 64 bytes
std::string EncodePhdr(const Phdr& p);  // 56 bytes
std::string EncodePhdrs(const std::vector<Phdr>& table);

Ehdr DecodeEhdr(std::string_view file);
std::vector<Phdr> DecodePhdrs(std::string_view file, uint64_t phoff, unsigned phnum);

// Little-endian field access on raw bytes; reading past the end gives 0 bytes.
uint64_t GetLe(std::string_view bytes, uint64_t offset, unsigned width);
void PutLe(std::string& bytes, uint64_t offset, uint64_t value, unsigned width);
// Writes `part` at `offset`, growing `file` with zero bytes as needed.
void PutBytes(std::string& file, uint64_t offset, std::string_view part);

// A whole crafted file: the header goes to offset 0, the table to
// header.phoff (unless that lies beyond 1 MiB, where only the header's claim
// is wanted), and `body` holds everything else. e_phnum is the table's size
// unless `phnum` says otherwise, so a header may claim more or fewer entries
// than the table has; `cut` shortens the result.
struct ElfFile {
  Ehdr header;
  std::vector<Phdr> table;
  std::string body;
  std::optional<uint16_t> phnum;
  std::optional<size_t> cut;  // file size after everything is written
};
std::string Build(const ElfFile& f);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes, unsigned mode = 0755);

}  // namespace zavtest

#endif  // TESTS_LOADER_RUN_ELF_WRITER_H_
