#include "daemon/firewall.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "daemon/format_ip.h"
#include "daemon/log.h"
#include "daemon/options.h"
#include "daemon/settings.h"

const char* g_iptables;
const char* g_pfctl;

void FindFirewall() {
  static const struct {
    const char* path;
    const char** slot;
  } kCandidates[] = {
      {"/sbin/iptables", &g_iptables},
      {"/usr/sbin/iptables", &g_iptables},
      {"/sbin/pfctl", &g_pfctl},
  };
  for (const auto& c : kCandidates) {
    if (access(c.path, X_OK) == 0) {
      *c.slot = c.path;
      errno = 0;  // the failed probes before this one are no error
      return;
    }
  }
  PLAIN("error: could not find `iptables` or `pfctl` command\n");
  ShowUsage(2, 3);
}

void BlockIp(uint32_t ip) {
  // The child shares our memory until it execs, so it only picks the
  // argument vector, execs and, failing that, _exits; the address is put
  // into ipbuf before, so that no function of ours runs in the child. The
  // parent is suspended meanwhile and learns nothing of the outcome.
  const char* addr = FormatIp(ip);
  if (vfork() != 0) return;
  char* const empty_env[] = {nullptr};
  if (g_iptables) {
    const char* argv[] = {"iptables", "-t", "raw", "-I", g_chain, "-s", addr, "-j", "DROP",
                          nullptr};
    execve(g_iptables, const_cast<char* const*>(argv), empty_env);
  } else if (g_pfctl) {
    const char* argv[] = {"pfctl", "-t", "badhosts", "-T", "add", addr, nullptr};
    execve(g_pfctl, const_cast<char* const*>(argv), empty_env);
  }
  _exit(127);
}

void AutomaticallyHarvestZombies() {
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sa.sa_flags = SA_NOCLDWAIT;
  sigemptyset(&sa.sa_mask);
  UNASSERT(!sigaction(SIGCHLD, &sa, 0));
}
