// The PE32+ header that serves the whole image on Windows: signature, COFF
// header, optional header with two data directories, and one section per
// view segment, each at a file offset equal to its relative address so that
// address = file offset + image base, as in the other views.
#ifndef DROPMOAT_IMAGE_BUILD_PE_HEADER_H_
#define DROPMOAT_IMAGE_BUILD_PE_HEADER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/build/view_segments.h"

constexpr uint64_t kPeImageBase = kImageBias;
constexpr uint32_t kPeSectionAlignment = 0x1000;
constexpr uint32_t kPeFileAlignment = 0x200;
constexpr size_t kPeOptionalHeaderSize = 0x80;

// Bytes of a PE header with n sections.
constexpr size_t PeHeaderSize(size_t n) { return 4 + 20 + kPeOptionalHeaderSize + 40 * n; }

// entry is an address; the sections start at segments[0].vaddr, which is
// also where the headers end.
std::string MakePeHeader(const std::vector<ViewSegment>& segments, uint64_t entry);

#endif
