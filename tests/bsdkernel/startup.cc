// Auxiliary vector numbers: FreeBSD from sys/sys/elf_common.h (AT_EXECPATH
// 15, AT_OSRELDATE 18, AT_NCPUS 19), NetBSD from sys/sys/exec_elf.h
// (AT_STACKBASE 13, AT_EUID 2000 .. AT_RGID 2003, AT_SUN_EXECNAME 2014).
// The first ten (AT_NULL .. AT_ENTRY) are the System V ones all three
// share. Go's runtime reads AT_PAGESZ from them on both BSDs, which the
// esbuild runs check; the others rest on the headers.
#include "tests/bsdkernel/startup.h"


namespace bsdk {
namespace {

uint64_t Find(const std::vector<AuxEntry> &v, uint64_t type, uint64_t otherwise) {
  for (const AuxEntry &e : v)
    if (e.type == type) return e.value;
  return otherwise;
}

}  // namespace

std::vector<AuxEntry> BsdAuxv(Personality p, const std::vector<AuxEntry> &lx, const AuxFacts &facts) {
  std::vector<AuxEntry> out;
  // AT_PHDR AT_PHENT AT_PHNUM AT_PAGESZ AT_BASE AT_FLAGS AT_ENTRY.
  for (uint64_t type : {3, 4, 5, 6, 7, 8, 9})
    for (const AuxEntry &e : lx)
      if (e.type == type) out.push_back(e);
  uint64_t uid = Find(lx, 11, 0), euid = Find(lx, 12, 0), gid = Find(lx, 13, 0), egid = Find(lx, 14, 0);
  if (p == Personality::kFreeBsd) {
    out.push_back({11, uid});
    out.push_back({12, euid});
    out.push_back({13, gid});
    out.push_back({14, egid});
    if (facts.execpath) out.push_back({15, facts.execpath});
    out.push_back({18, facts.os_version ? facts.os_version : 1203000});
    out.push_back({19, static_cast<uint64_t>(facts.ncpus)});
  } else {
    out.push_back({2000, euid});
    out.push_back({2001, uid});
    out.push_back({2002, egid});
    out.push_back({2003, gid});
    if (facts.execpath) out.push_back({2014, facts.execpath});
  }
  out.push_back({0, 0});
  return out;
}

}  // namespace bsdk
