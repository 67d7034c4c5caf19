// Test-side maker of minimal zav images: the image magic, a launcher text
// with `printf` header statements, a program header table, and a program
// file placed at a page-multiple offset so that its segments map straight
// from the image.
#ifndef TESTS_LOADER_RUN_IMAGE_WRITER_H_
#define TESTS_LOADER_RUN_IMAGE_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zavtest {

inline constexpr char kMagicMz[] = "MZqFpD='";
inline constexpr char kMagicPq[] = "pqwhnx='";
inline constexpr char kMagicDbg[] = "ZAVDBG='";

// "\ooo" for one byte.
std::string Octal3(uint8_t byte);
// Every byte as a three-digit escape: the form no reader can misread.
std::string EscapeAll(std::string_view bytes);
// "printf '" + quoted + "' >&7\n"
std::string Statement(std::string_view quoted);

// A program file cut into what an image needs from it.
struct ImageParts {
  std::string header;  // 64 bytes: the program's ELF header, e_phoff = table_at
  std::string table;   // its program headers, each PT_LOAD p_offset + shift
  uint64_t table_at = 0;
  uint64_t shift = 0;
  std::string program;  // the program file itself, placed at `shift`
};
ImageParts SplitProgram(std::string_view program, uint64_t shift = 0x10000,
                        uint64_t table_at = 0x3000);

// magic at 0, `text` at `text_at` (bytes between stay zero), the table at
// parts.table_at and the program at parts.shift.
std::string AssembleImage(const ImageParts& parts, std::string_view magic, std::string_view text,
                          uint64_t text_at = 64);

}  // namespace zavtest

#endif  // TESTS_LOADER_RUN_IMAGE_WRITER_H_
