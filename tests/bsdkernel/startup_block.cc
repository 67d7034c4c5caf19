// Rewrites the start-up block of a BSD program the Linux kernel just
// loaded, at its first instruction: the auxiliary vector in place (the BSD
// one is never longer), and for FreeBSD rdi = the block.
#include <unistd.h>

#include "tests/bsdkernel/startup.h"
#include "tests/bsdkernel/tracer.h"

namespace bsdk {
namespace {

constexpr uint64_t kLinuxExecfn = 31;

}  // namespace

bool RewriteStartup(Thread &t, Regs *r) {
  uint64_t at = r->rsp;
  uint64_t argc;
  if (!Read(t.tid, at, &argc)) return false;
  at += 8 * (argc + 2);  // argv and its NULL
  for (int i = 0; i < 100000; i++) {
    uint64_t v;
    if (!Read(t.tid, at, &v)) return false;
    at += 8;
    if (v == 0) break;
  }
  uint64_t aux = at;
  std::vector<AuxEntry> lx;
  for (int i = 0; i < 512; i++) {
    AuxEntry e;
    if (!Read(t.tid, at, &e)) return false;
    at += 16;
    if (e.type == 0) break;
    lx.push_back(e);
  }
  AuxFacts facts;
  for (const AuxEntry &e : lx)
    if (e.type == kLinuxExecfn) facts.execpath = e.value;
  facts.os_version = t.proc->os_version;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  facts.ncpus = n > 0 ? static_cast<int>(n) : 1;
  std::vector<AuxEntry> bsd = BsdAuxv(t.proc->personality, lx, facts);
  if (bsd.size() > lx.size() + 1) return false;
  bsd.resize(lx.size() + 1, AuxEntry{0, 0});
  if (!WriteMem(t.tid, aux, bsd.data(), bsd.size() * sizeof(AuxEntry))) return false;
  if (t.proc->personality == Personality::kFreeBsd) r->rdi = r->rsp;
  return true;
}

}  // namespace bsdk
