/*
 * Sets the globals that depend on the host: its code, its vfork number and, on Linux, the vDSO
 * clock pointer, which is cleared first and so stays null when the auxiliary vector has no entry
 * for it.
 */
#include "sys/init.h"

#include "sys/call.h"
#include "sys/detect.h"
#include "sys/vdso.h"

long g_sys_vfork_number = 58;

namespace {

constexpr long kAtSysinfoEhdr = 33;

}  // namespace

void SysSetHost(SysHost host) {
  g_sys_host = static_cast<int>(host);
  g_sys_vfork_number = HostNumber(HostTable(), kSysVfork);
}

void SysInit(SysHost host, const long* argument_block) {
  SysSetHost(host);
  g_sys_vdso_clock_gettime = nullptr;
  if (host != SysHost::kLinux || !argument_block) return;
  for (const long* a = SysAuxv(argument_block); a[0]; a += 2) {
    if (a[0] != kAtSysinfoEhdr) continue;
    void* f = VdsoSymbol(reinterpret_cast<const void*>(a[1]), "__vdso_clock_gettime");
    g_sys_vdso_clock_gettime = reinterpret_cast<SysVdsoClock>(f);
  }
}
