// The iptables back-end: one DROP rule per banned address, inserted at the
// head of the chain g_chain of the raw table, so that the kernel never
// tracks the banned peer's connections. One iptables run per ban.
#include <unistd.h>

#include "daemon/backend.h"
#include "daemon/settings.h"
#include "daemon/tool_children.h"

const char* g_iptables;

namespace {

bool FindIptables() {
  static const char* const kPaths[] = {"/sbin/iptables", "/usr/sbin/iptables"};
  for (const char* path : kPaths) {
    if (access(path, X_OK) == 0) {
      g_iptables = path;
      return true;
    }
  }
  return false;
}

void ExecIptables(const char* addr) {
  const char* argv[] = {"iptables", "-t", "raw", "-I", g_chain, "-s", addr, "-j", "DROP", nullptr};
  char* const empty_env[] = {nullptr};
  execve(g_iptables, const_cast<char* const*>(argv), empty_env);
}

const Tool kIptables = {"iptables", ExecIptables};

void SetUpIptables() {
  SetUpTools(&kIptables);
}

}  // namespace

const Backend g_iptables_backend = {
    "iptables", FindIptables, SetUpIptables, StartTool, ToolPollFd,
    ToolsEnded, CollectTools, FinishTools, false,
};
