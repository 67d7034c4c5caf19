// Which kernel an ELF program was built for, from its OS/ABI byte and its
// notes: FreeBSD marks both (EI_OSABI 9, a "FreeBSD" note of type 1 that
// carries __FreeBSD_version), NetBSD its "NetBSD" note (EI_OSABI 2 is
// optional there). Anything else runs as a Linux program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/bsdkernel/abi.h"

namespace bsdk {

struct ElfId {
  Personality personality = Personality::kLinux;
  uint32_t os_version = 0;  // the note's value, 0 when there is none
};

// From the first bytes of the file (the header, the program headers and
// the notes they name must lie within them).
ElfId IdentifyElf(const uint8_t *data, size_t size);
ElfId IdentifyElfFile(const std::string &path);

}  // namespace bsdk
