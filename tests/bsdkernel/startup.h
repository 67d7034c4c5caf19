// The start-up block a BSD kernel builds. The Linux one has the same shape
// (argc, argv, NULL, envp, NULL, the auxiliary vector), so only the
// auxiliary vector changes: each kernel numbers its entries its own way.
// FreeBSD also passes the block's address in rdi (Go's FreeBSD entry reads
// it from there); NetBSD's entry finds it at rsp.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/bsdkernel/abi.h"

namespace bsdk {

struct AuxEntry {
  uint64_t type, value;
};

struct AuxFacts {
  uint64_t execpath = 0;   // address of the program's path in the block
  uint32_t os_version = 0; // FreeBSD __FreeBSD_version for AT_OSRELDATE
  int ncpus = 1;
};

// The BSD vector, AT_NULL last, from the Linux one.
std::vector<AuxEntry> BsdAuxv(Personality p, const std::vector<AuxEntry> &lx, const AuxFacts &facts);

}  // namespace bsdk
