// `zavtool build`: lays out and writes a zav image from the x86-64 program
// (static, non-PIE, linked so that each PT_LOAD lands at image offset
// p_vaddr - 0x3F0000, entered through the stub of runtime/entry.S), the
// x86-64 loader and the zip store's contents.
//
// File order: outer header (DOS header, boot area, outer launcher script
// with the header statement, notes, program header table, Mach-O header) in
// the first 64 KiB; the inner header at 0x10000 (inner DOS header, inner
// script and statement, inner table, notes, PE header, inner Mach-O header,
// the plain loader copy); the program; zeros to a page boundary; with an
// aarch64 half, zeros up to a multiple of 32 KiB and the aarch64 program
// (its statement and table follow the Mach-O header in the outer header);
// the gzip members of the loaders (x86-64, aarch64) and of the
// Apple-silicon loader source; the zip store. Every offset is computed from
// the inputs.
#ifndef DROPMOAT_IMAGE_BUILD_BUILDER_H_
#define DROPMOAT_IMAGE_BUILD_BUILDER_H_

#include <cstdint>
#include <string>

constexpr uint64_t kInnerHeaderStart = 0x10000;
// Only this much of the image is read by the loader's header scan; the
// closing quote of a statement must stand at kStatementLimit - 4 or lower.
constexpr uint64_t kStatementLimit = 8192;

struct BuildInputs {
  std::string program;       // x86-64 ELF bytes
  std::string program_name;  // for messages
  std::string loader;        // x86-64 loader bytes
  std::string loader_name;
  std::string zone_dir;      // where the store's zone files come from
  // The aarch64 half, all empty for an x86-64-only image: the aarch64
  // program and its loader come together; the loader source for macOS on
  // Apple silicon needs them.
  std::string aarch64_program, aarch64_program_name;
  std::string aarch64_loader, aarch64_loader_name;
  std::string apple_source, apple_source_name;
};

// Where the builder put things, for messages and tests.
struct ImageLayout {
  uint64_t outer_script = 0, outer_statement = 0;
  uint64_t outer_notes = 0, outer_phdrs = 0, outer_phnum = 0, outer_macho = 0, outer_macho_size = 0;
  uint64_t inner_script = 0, inner_statement = 0;  // inner offsets from here on
  uint64_t inner_phdrs = 0, inner_phnum = 0, inner_notes = 0, inner_pe = 0, inner_macho = 0;
  uint64_t loader_copy = 0, loader_copy_size = 0;
  uint64_t program_start = 0, program_end = 0;  // image offsets, page-aligned
  // aarch64 half (all 0 without one): its statement and table in the outer
  // header, the program's place and size, its loader's member and the
  // Apple-silicon source's member.
  uint64_t outer_aarch64_statement = 0, outer_aarch64_phdrs = 0, outer_aarch64_phnum = 0;
  uint64_t aarch64_start = 0, aarch64_size = 0;
  uint64_t gzip_aarch64_loader = 0, gzip_aarch64_loader_size = 0;
  uint64_t gzip_apple = 0, gzip_apple_size = 0;
  uint64_t gzip_loader = 0, gzip_loader_size = 0;
  uint64_t store = 0, store_size = 0;
};

// Fills *image, or sets *err to the rule that an input breaks, naming the
// file, the program header or segment, and the offset.
bool BuildImage(const BuildInputs& in, std::string* image, ImageLayout* layout, std::string* err);

#endif
