/*
 * Serializes a Mach-O header front to back: the fixed 32-byte part, the segment commands, the UUID
 * and the initial thread state. Command counts and sizes are written before the commands
 * themselves, so they are computed up front and must match what is appended later.
 */
#include "image/build/macho_header.h"

#include <cstring>

#include "image/io/le_bytes.h"

namespace {

constexpr uint32_t kLcSegment64 = 0x19;
constexpr uint32_t kLcUuid = 0x1B;
constexpr uint32_t kLcUnixThread = 5;
constexpr uint32_t kX86ThreadState64 = 4;
constexpr uint32_t kX86ThreadState64Count = 42;  // 21 registers of 64 bits
constexpr int kRipIndex = 16;

void AppendSegment(std::string* h, const std::string& name, uint64_t vaddr, uint64_t vmsize,
                   uint64_t fileoff, uint64_t filesize, uint32_t maxprot, uint32_t initprot) {
  AppendLe(h, kLcSegment64, 4);
  AppendLe(h, 72, 4);
  char n[16] = {};
  // A name of 16 bytes or more fills the field with no terminator; shorter ones are zero padded.
  std::memcpy(n, name.data(), name.size() < 16 ? name.size() : 16);
  h->append(n, 16);
  AppendLe(h, vaddr, 8);
  AppendLe(h, vmsize, 8);
  AppendLe(h, fileoff, 8);
  AppendLe(h, filesize, 8);
  AppendLe(h, maxprot, 4);
  AppendLe(h, initprot, 4);
  AppendLe(h, 0, 4);  // no sections
  AppendLe(h, 0, 4);  // no flags
}

}  // namespace

std::string MakeMachoHeader(const std::vector<ViewSegment>& segments,
                            const std::vector<std::string>& names, uint64_t file_base,
                            const std::string& uuid, uint64_t rip) {
  // The extra three are __PAGEZERO, the UUID and the thread command.
  size_t ncmds = segments.size() + 3;
  std::string h;
  AppendLe(&h, kMachoMagic64, 4);
  AppendLe(&h, 0x01000007, 4);  // x86-64
  AppendLe(&h, 3, 4);           // all x86-64 processors
  AppendLe(&h, 2, 4);           // executable
  AppendLe(&h, ncmds, 4);
  // The size of the commands alone: two segments give 456 - 32 = 424.
  AppendLe(&h, MachoHeaderSize(segments.size()) - 32, 4);
  AppendLe(&h, 1, 4);  // no undefined references
  AppendLe(&h, 0, 4);
  AppendSegment(&h, "__PAGEZERO", 0, kMachoPageZeroSize, 0, 0, 0, 0);
  for (size_t i = 0; i < segments.size(); ++i) {
    const ViewSegment& s = segments[i];
    // names needs an entry for each segment, and vaddr must not be below file_base or the unsigned
    // difference wraps.
    AppendSegment(&h, names[i], s.vaddr, s.vmsize, s.vaddr - file_base, s.filesize, 7, s.prot);
  }
  AppendLe(&h, kLcUuid, 4);
  AppendLe(&h, 24, 4);
  // Longer input is cut, but shorter input would break the declared 24 bytes.
  h.append(uuid.substr(0, 16));
  AppendLe(&h, kLcUnixThread, 4);
  // 16 bytes of fields plus 42 * 4 of registers.
  AppendLe(&h, 184, 4);
  AppendLe(&h, kX86ThreadState64, 4);
  AppendLe(&h, kX86ThreadState64Count, 4);
  for (int r = 0; r < 21; ++r) AppendLe(&h, r == kRipIndex ? rip : 0, 8);
  return h;
}
