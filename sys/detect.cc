#include "sys/detect.h"

namespace {

constexpr long kAtNetbsdExecname = 2014;

bool IsLoaderCode(long rcx) {
  return rcx == 1 || rcx == 8 || rcx == 16 || rcx == 32 || rcx == 64;
}

}  // namespace

const long* SysAuxv(const long* block) {
  const long* w = block + block[0] + 2;  // past argc, argv and its null word
  while (*w) ++w;
  return w + 1;
}

const long* SysArgumentBlock(long rcx_from_loader, long rdi_at_entry, const long* initial_sp) {
  if (!IsLoaderCode(rcx_from_loader) && rdi_at_entry) {
    return reinterpret_cast<const long*>(rdi_at_entry);
  }
  return initial_sp;
}

SysHost DetectHost(long rcx_from_loader, long rdi_at_entry, const long* initial_sp) {
  if (IsLoaderCode(rcx_from_loader)) return static_cast<SysHost>(rcx_from_loader);
  if (rdi_at_entry) return SysHost::kFreebsd;  // the only kernel that passes the block in rdi
  const long* auxv = SysAuxv(initial_sp);
  if (!auxv[0]) return SysHost::kOpenbsd;  // the one without a vector
  for (const long* a = auxv; a[0]; a += 2) {
    if (a[0] == kAtNetbsdExecname) return SysHost::kNetbsd;
  }
  return SysHost::kLinux;
}
