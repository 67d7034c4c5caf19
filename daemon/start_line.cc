/*
 * Builds the start-up line from the global settings and the chosen back-end, adding the optional
 * clauses only for settings in effect, so those globals must be filled before LogStart runs.
 */
#include "daemon/start_line.h"

#include <cinttypes>
#include <cstdio>

#include "daemon/backend.h"
#include "daemon/log.h"
#include "daemon/metrics.h"
#include "daemon/settings.h"
#include "dropmoat/version.h"

std::string StartLine() {
  char num[64];
  std::string s = "dropmoatd " DROPMOAT_VERSION " started: back-end ";
  s += g_backend ? g_backend->name : "?";
  if (g_backend == &g_iptables_backend) {
    s += " (chain ";
    s += g_chain;
    s += ")";
  }
  snprintf(num, sizeof num, "%04o", g_sockmode);
  s += ", socket ";
  s += g_sockname;
  s += " (mode ";
  s += num;
  if (g_group) {
    s += ", group ";
    s += g_group;
  }
  s += ")";
  if (g_sendercreds) s += ", senders logged";
  if (g_bantime_ms) {
    // Integer division drops the fraction: 1500 ms reads as 1 s, and 999 ms as 0 s.
    snprintf(num, sizeof num, ", bans last %" PRIu64 " s", g_bantime_ms / 1000);
    s += num;
  }
  long white = static_cast<long>(g_whitelisted.n) + static_cast<long>(g_whitelisted6.n);
  if (white) {
    snprintf(num, sizeof num, ", %ld -W address%s", white, white == 1 ? "" : "es");
    s += num;
  }
  if (g_copyname) {
    s += ", copies to ";
    s += g_copyname;
  }
  if (g_metricsname) {
    s += ", metrics to ";
    s += g_metricsname;
  }
  if (g_daemonize) {
    s += ", detached, log ";
    s += g_logname ? g_logname : "none";
  }
  return s;
}

void LogStart() {
  // The line goes in as an argument, not as the format, so a '%' in a path is printed as it
  // stands.
  LOG("%s\n", StartLine().c_str());
}
