#include "daemon/backend.h"

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <cstring>

#include "daemon/exit_status.h"
#include "daemon/log.h"
#include "daemon/settings.h"
#include "daemon/usage.h"
#include "sys/host.h"

const Backend* g_backend;

void FindFirewall() {
  // Every back-end -B may name; those without -B are probed in this order.
  static const Backend* const kBackends[] = {&g_iptables_backend, &g_pf_backend,
                                             &g_nftset_backend};
  static const Backend* const kProbed[] = {&g_iptables_backend, &g_pf_backend};
  // The BSDs and macOS have pf and none of Linux's filters: there pf is
  // the only back-end, probed or named.
  static const Backend* const kProbedBsd[] = {&g_pf_backend};
  SysHost host = CurrentHost();
  bool bsd = HostIsBsd(host);
  const Backend* named = nullptr;
  if (g_firewall) {
    for (const Backend* b : kBackends) {
      if (strcmp(b->name, g_firewall) == 0) named = b;
    }
    if (!named) {
      PLAIN("error: no back-end %#s (iptables, pfctl or nftset)\n", g_firewall);
      ShowUsage(2, kExitUsage);
    }
  }
  // A ban asked to expire must not silently last for ever.
  if (g_bantime_ms && !(named && named->expires)) {
    // The only such back-end is Linux's: elsewhere naming it cannot help.
    if (bsd) {
      PLAIN("error: -T needs a back-end whose bans expire, and %s has none\n", HostName(host));
    } else {
      PLAIN("error: -T needs a back-end whose bans expire (-B nftset)\n");
    }
    ShowUsage(2, kExitUsage);
  }
  if (named && bsd && named != &g_pf_backend) {
    PLAIN("error: the %s back-end works only on Linux, not on %s (-B pfctl)\n", named->name,
          HostName(host));
    ShowUsage(2, kExitCannotWork);
  }
  if (named) {
    if (!named->Find()) {
      PLAIN("error: the %s back-end cannot work on this host\n", named->name);
      ShowUsage(2, kExitCannotWork);
    }
    g_backend = named;
    errno = 0;
    return;
  }
  const Backend* const* probed = bsd ? kProbedBsd : kProbed;
  size_t nprobed = bsd ? std::size(kProbedBsd) : std::size(kProbed);
  for (size_t i = 0; i < nprobed; ++i) {
    if (probed[i]->Find()) {
      g_backend = probed[i];
      errno = 0;  // the failed probes before this one are no error
      return;
    }
  }
  PLAIN("error: could not find `iptables` or `pfctl` command\n");
  ShowUsage(2, kExitCannotWork);
}

uint64_t BanLifetimeMs(const BanRequest& r) {
  return r.from_fleet ? uint64_t{r.fleet_secs} * 1000 : g_bantime_ms;
}
