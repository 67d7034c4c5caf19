#include "daemon/backend.h"

#include <cerrno>

#include "daemon/ban_loop.h"
#include "daemon/format_ip.h"
#include "daemon/log.h"
#include "daemon/options.h"

const Backend* g_backend;

void FindFirewall() {
  static const Backend* const kBackends[] = {&g_iptables_backend, &g_pf_backend};
  for (const Backend* b : kBackends) {
    if (b->Find()) {
      g_backend = b;
      errno = 0;  // the failed probes before this one are no error
      return;
    }
  }
  PLAIN("error: could not find `iptables` or `pfctl` command\n");
  ShowUsage(2, 3);
}

void ReportBanStarted(uint32_t ip) {
  LOG("blocked %s\n", FormatIp(ip));
}

void ReportBanFailed(uint32_t ip, const char* reason) {
  RemoveInt(&g_blocked, static_cast<int>(ip));
  LOG("error: ban of %s failed: %s\n", FormatIp(ip), reason);
}

void ReportBanPresent(uint32_t ip) {
  LOG("already blocked %s\n", FormatIp(ip));
}
