// The x86-64 program's segments as the PE and Mach-O views see them. Both
// views need page-aligned pieces with one protection each, while the ELF
// view takes the program's own PT_LOAD entries as they are; this groups
// those entries into such pieces.
#ifndef DROPMOAT_IMAGE_BUILD_VIEW_SEGMENTS_H_
#define DROPMOAT_IMAGE_BUILD_VIEW_SEGMENTS_H_

#include <cstdint>
#include <vector>

// address = image file offset + kImageBias in every x86-64 view.
constexpr uint64_t kImageBias = 0x3F0000;
constexpr uint64_t kViewPage = 0x1000;

// Protections as Mach-O writes them.
constexpr uint32_t kProtRead = 1;
constexpr uint32_t kProtWrite = 2;
constexpr uint32_t kProtExec = 4;

// A PT_LOAD of the program, in ascending address order.
struct ProgramLoad {
  uint32_t elf_flags = 0;  // PF_R, PF_W, PF_X
  uint64_t vaddr = 0;
  uint64_t filesz = 0;
  uint64_t memsz = 0;
};

struct ViewSegment {
  uint64_t vaddr = 0;     // page-aligned
  uint64_t vmsize = 0;    // page multiple
  uint64_t filesize = 0;  // page multiple; the image holds zeros past the data
  uint32_t prot = 0;
  bool has_bss = false;   // vmsize beyond the file bytes
};

// Groups the loads into view segments. The first segment starts at
// start_vaddr (so it can take in headers before the program) and runs to
// the end of the first executable load; each later load starts a segment of
// its own unless it begins in the page where the previous one ends, when
// the two are joined and their protections combined.
std::vector<ViewSegment> GroupViewSegments(const std::vector<ProgramLoad>& loads,
                                           uint64_t start_vaddr);

#endif
