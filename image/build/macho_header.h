// A 64-bit Mach-O header for the x86-64 program: __PAGEZERO, one
// LC_SEGMENT_64 per view segment, LC_UUID and LC_UNIXTHREAD. The launcher
// copies it over the start of the file when it assimilates the image on
// macOS, so its segments map the file from offset 0, header included.
#ifndef DROPMOAT_IMAGE_BUILD_MACHO_HEADER_H_
#define DROPMOAT_IMAGE_BUILD_MACHO_HEADER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/build/view_segments.h"

constexpr uint32_t kMachoMagic64 = 0xFEEDFACF;
constexpr uint64_t kMachoPageZeroSize = 0x200000;

// Bytes of a header with n view segments.
constexpr size_t MachoHeaderSize(size_t n) { return 32 + 72 * (n + 1) + 24 + 184; }

// names[i] names segments[i]; file_base is the file offset that
// segments' addresses are counted against: fileoff = vaddr - file_base.
// uuid is 16 bytes; rip is where the thread starts.
std::string MakeMachoHeader(const std::vector<ViewSegment>& segments,
                            const std::vector<std::string>& names, uint64_t file_base,
                            const std::string& uuid, uint64_t rip);

#endif
