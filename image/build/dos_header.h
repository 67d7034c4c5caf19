// The first 512 bytes of both header generations: the DOS header that
// begins with the image magic and opens the shell's here-document, and the
// boot-sector area that the here-document swallows.
//
// Read by a shell, "MZqFpD='" opens a quoted assignment that runs to the
// quote at 0x28; then "<<'WORD'" and the newline at the end of e_res2 end
// the first command, and everything up to the delimiter line after 0x200 is
// the here-document's body, never expanded. Read as x86 code, the magic's
// two opposite conditional jumps always land at 0x4A, in the boot code.
#ifndef DROPMOAT_IMAGE_BUILD_DOS_HEADER_H_
#define DROPMOAT_IMAGE_BUILD_DOS_HEADER_H_

#include <cstdint>
#include <string>

constexpr char kImageMagic[] = "MZqFpD='";
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kBootAreaEnd = 0x200;
// The outer here-document's delimiter: 13 letters fill e_res2 exactly.
constexpr char kOuterDelimiter[] = "dropmoatimage";
constexpr char kInnerDelimiter[] = "@";
// Tag in the inner header's e_oemid, read by nobody.
constexpr char kInnerOemTag[] = "dm";

// The 64-byte DOS header; e_lfanew points at the PE header.
std::string MakeDosHeader(bool outer, uint32_t lfanew);

// Bytes 0x40 to 0x1FF: a real-mode stub at 0x4A that halts, one partition
// entry covering the disk, and the boot signature 55 AA.
std::string MakeBootArea();

// The bytes from 0x200 that end the here-document and precede the script:
// the newline that ends the body, the delimiter line, the comment line
// "#'\"". The outer generation's script begins with its own empty line.
std::string MakeHereDocEnd(bool outer);

// Checks the shell view of the first 0x200 bytes plus what follows: no
// single quote inside the quoted value, the first command ends where it
// must, and no line of the body is the delimiter. Empty when all hold,
// else the broken rule and its offset.
std::string CheckShellView(const std::string& head, bool outer);

#endif
