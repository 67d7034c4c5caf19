#include "daemon/backend.h"

#include <cerrno>

#include "daemon/ban_loop.h"
#include "daemon/format.h"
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

const char* SenderText(const Sender& s) {
  static char text[64];
  if (!s.known) return "";
  Format(text, sizeof text, " from uid %ld pid %d", static_cast<long>(s.uid), s.pid);
  return text;
}

void ReportBanStarted(const BanRequest& r) {
  LOG("blocked %s%s\n", FormatIpAddr(r.ip), SenderText(r.sender));
}

void ReportBanFailed(const BanRequest& r, const char* reason) {
  if (r.ip.family == AF_INET6) {
    RemoveIp6(&g_blocked6, r.ip.ip6);
  } else {
    RemoveInt(&g_blocked, static_cast<int>(r.ip.ip));
  }
  LOG("error: ban of %s failed: %s%s\n", FormatIpAddr(r.ip), reason, SenderText(r.sender));
}

void ReportBanPresent(const BanRequest& r) {
  LOG("already blocked %s%s\n", FormatIpAddr(r.ip), SenderText(r.sender));
}
