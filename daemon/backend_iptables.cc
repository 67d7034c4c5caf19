// The iptables back-end: one DROP rule per banned address, inserted at the
// head of the chain g_chain of the raw table, so that the kernel never
// tracks the banned peer's connections. One iptables run per ban; an IPv6
// address gets the same rule from ip6tables, with the same arguments.
#include <unistd.h>

#include "daemon/backend.h"
#include "daemon/ban_loop.h"
#include "daemon/settings.h"
#include "daemon/tool_children.h"

const char* g_iptables;
const char* g_ip6tables;

namespace {

// The first executable path of the list, or nullptr.
const char* FirstExecutable(const char* const* paths, int n) {
  for (int i = 0; i < n; ++i) {
    if (access(paths[i], X_OK) == 0) return paths[i];
  }
  return nullptr;
}

// ip6tables is looked for in the same places, but only iptables decides
// whether the back-end works: a host without ip6tables still bans IPv4.
bool FindIptables() {
  static const char* const kPaths[] = {"/sbin/iptables", "/usr/sbin/iptables"};
  static const char* const kPaths6[] = {"/sbin/ip6tables", "/usr/sbin/ip6tables"};
  g_iptables = FirstExecutable(kPaths, 2);
  if (!g_iptables) return false;
  g_ip6tables = FirstExecutable(kPaths6, 2);
  return true;
}

void ExecIptables(int family, const char* addr) {
  const char* tool = family == AF_INET6 ? "ip6tables" : "iptables";
  const char* path = family == AF_INET6 ? g_ip6tables : g_iptables;
  const char* argv[] = {tool, "-t", "raw", "-I", g_chain, "-s", addr, "-j", "DROP", nullptr};
  char* const empty_env[] = {nullptr};
  execve(path, const_cast<char* const*>(argv), empty_env);
}

const Tool kIptables = {"iptables", "ip6tables", ExecIptables};

void SetUpIptables() {
  SetUpTools(&kIptables);
}

void BanWithIptables(const BanRequest& r) {
  if (r.ip.family == AF_INET6 && !g_ip6tables) {
    ReportBanFailed(r, "no ip6tables command (/sbin/ip6tables, /usr/sbin/ip6tables)");
    return;
  }
  StartTool(r);
}

}  // namespace

const Backend g_iptables_backend = {
    "iptables", FindIptables, SetUpIptables, BanWithIptables, ToolPollFd,
    nullptr, ToolsEnded, CollectTools, nullptr, FinishTools, false, false,
};
