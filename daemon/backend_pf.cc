// The pf back-end of the BSDs: each banned address is added to the pf table
// badhosts, which the administrator's rules block. One pfctl run per ban;
// a pf table holds IPv4 and IPv6 addresses alike.
#include <unistd.h>

#include "daemon/backend.h"
#include "daemon/tool_children.h"

const char* g_pfctl;

namespace {

bool FindPfctl() {
  if (access("/sbin/pfctl", X_OK) != 0) return false;
  g_pfctl = "/sbin/pfctl";
  return true;
}

void ExecPfctl(int, const char* addr) {
  const char* argv[] = {"pfctl", "-t", "badhosts", "-T", "add", addr, nullptr};
  char* const empty_env[] = {nullptr};
  execve(g_pfctl, const_cast<char* const*>(argv), empty_env);
}

const Tool kPfctl = {"pfctl", "pfctl", ExecPfctl};

void SetUpPfctl() {
  SetUpTools(&kPfctl);
}

}  // namespace

const Backend g_pf_backend = {
    "pfctl", FindPfctl, SetUpPfctl, StartTool, ToolPollFd,
    nullptr, ToolsEnded, CollectTools, nullptr, FinishTools, false, false,
};
