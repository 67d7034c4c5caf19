// The host the program found at start-up (sys/init.h sets it). In every
// hosted build, tests and tools, nothing sets it: Linux.
#include "sys/host.h"

extern "C" int g_sys_host;
int g_sys_host = static_cast<int>(SysHost::kLinux);

SysHost CurrentHost() { return static_cast<SysHost>(g_sys_host); }

const char* HostName(SysHost host) {
  switch (host) {
    case SysHost::kLinux: return "Linux";
    case SysHost::kMacos: return "macOS";
    case SysHost::kOpenbsd: return "OpenBSD";
    case SysHost::kFreebsd: return "FreeBSD";
    case SysHost::kNetbsd: return "NetBSD";
  }
  return "Linux";
}
