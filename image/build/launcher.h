// Launcher scripts: the shell programs that an image carries in its outer
// header and in its inner header.
//
// Use from the image builder:
//
//   OuterLauncherLayout lay;
//   lay.x86_64_statement = EncodeHeaderStatement(outer_x86_64_ehdr);
//   lay.macho = {macho_offset, macho_size};  // the outer Mach-O header
//   lay.loader_x86_64 = {member1_offset, member1_size};
//   // aarch64_statement, loader_aarch64, apple_source: leave empty/zero when
//   // the image carries no aarch64 program.
//   LauncherScript sh;
//   std::string err;
//   if (!MakeOuterLauncher(lay, &sh, &err)) Fail(err);
//   // sh.text goes right after the comment line "#'\"\n" that follows the
//   // here-document's delimiter line (0x213 in the shipped layout); it begins
//   // with the empty line that precedes the first command.
//   // sh.statement_offsets[k] is the offset of statement k ("printf '...")
//   // inside sh.text; add the script's file offset to check the 8192 rule.
//
// The script's length depends only on which inputs are present and on the
// statements' lengths (which EncodeHeaderStatement keeps independent of the
// layout): every layout number is written left-aligned in a fixed field
// of digits and spaces (11 characters outer, 9 inner, so at most 10 and 8
// digits), the spaces also separating it from the next operand. So the
// builder may generate the script with placeholder numbers first to learn
// its size, lay out the file, and generate it again with the real numbers.
// The x86-64 member and the inner ranges must not be empty, placeholders
// included.
//
// MakeInnerLauncher works the same way for the single-processor script of
// the inner header (text placed after "\n@\n#'\"\n", offsets counted from the
// inner header's start).
#ifndef DROPMOAT_IMAGE_BUILD_LAUNCHER_H_
#define DROPMOAT_IMAGE_BUILD_LAUNCHER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A byte range of the image named by offset and size.
struct LauncherRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct OuterLauncherLayout {
  // Header statements, each "printf '...' >&7" (image/statement.h).
  std::string x86_64_statement;   // required
  std::string aarch64_statement;  // empty: no aarch64 program
  // The outer Mach-O header, copied over the file start on macOS.
  LauncherRange macho;
  // gzip members: the x86-64 loader (required), the aarch64 loader and the
  // loader source for macOS on aarch64 (size 0: absent).
  LauncherRange loader_x86_64;
  LauncherRange loader_aarch64;
  LauncherRange apple_source;
};

struct InnerLauncherLayout {
  std::string statement;  // the inner x86-64 header statement
  // Counted from the inner header's start. The loader copy (plain, with its
  // filler) is copied in 64-byte blocks, the Mach-O header in 8-byte
  // blocks: offsets and sizes must be multiples of those.
  LauncherRange loader_copy;
  LauncherRange macho;
};

struct LauncherScript {
  std::string text;
  std::vector<size_t> statement_offsets;  // in file order
};

// Width of a layout number in each generation's script.
constexpr int kOuterNumberWidth = 11;
constexpr int kInnerNumberWidth = 9;

// Cache file name, under ${TMPDIR:-${HOME:-.}}.
extern const char kLoaderCacheName[];  // ".zav-1.10"

bool MakeOuterLauncher(const OuterLauncherLayout& layout, LauncherScript* out,
                       std::string* err);
bool MakeInnerLauncher(const InnerLauncherLayout& layout, LauncherScript* out,
                       std::string* err);

#endif
