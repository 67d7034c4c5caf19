/*
 * Takes the firewall's place in tests: a ban request lands in g_recorded and its outcome, picked
 * by address alone, is reported before the call returns. UseRecordingBackend hooks this in through
 * g_backend and empties the list, which the two readers then filter by family.
 * ResetDecisionGlobals installs it with both flags off, so a test that wants a flag must call
 * UseRecordingBackend after the reset.
 */
#include "tests/support/recording_backend.h"

#include <sys/socket.h>

#include <cstdlib>

#include "daemon/ban_loop.h"
#include "daemon/blocked_nets.h"
#include "daemon/host_ips.h"
#include "daemon/host_ips6.h"
#include "daemon/lifecycle.h"
#include "daemon/settings.h"

#include "daemon/backend.h"

std::vector<RecordedBan> g_recorded;

namespace {

void RecordBan(const BanRequest& r) {
  // Recorded before the outcome is chosen, so failed and already present bans are listed too.
  g_recorded.push_back({r, BanLifetimeMs(r)});
  if (r.ip.family == AF_INET6) {
    if (r.ip.ip6 >> 80 == 0x20010DB80BADu) return ReportBanFailed(r, "no ip6tables");
    return ReportBanStarted(r);
  }
  if (r.ip.ip >> 8 == 0xC61200) return ReportBanFailed(r, "no such chain");
  if (r.ip.ip >> 8 == 0xC61300) return ReportBanPresent(r);
  ReportBanStarted(r);
}

bool Found() { return true; }
void Nothing() {}
int NoFd() { return -1; }
bool NothingPending() { return false; }
void NothingToFinish(int) {}

}  // namespace

void UseRecordingBackend(bool keeps_record, bool expires) {
  // Static because g_backend still points at it after the return; each call overwrites the flags
  // of the one before.
  static Backend recorder;
  recorder = {"recorder", Found,   Nothing, RecordBan,       NoFd,         nullptr,
              NothingPending, Nothing, nullptr, NothingToFinish, keeps_record, expires};
  g_backend = &recorder;
  g_recorded.clear();
}

std::vector<uint32_t> RecordedIps() {
  std::vector<uint32_t> out;
  for (const RecordedBan& b : g_recorded) {
    if (b.request.ip.family == AF_INET) out.push_back(b.request.ip.ip);
  }
  return out;
}

std::vector<Ip6> RecordedIp6s() {
  std::vector<Ip6> out;
  for (const RecordedBan& b : g_recorded) {
    if (b.request.ip.family == AF_INET6) out.push_back(b.request.ip.ip6);
  }
  return out;
}

void ResetDecisionGlobals() {
  UseRecordingBackend();
  // The sets keep their arrays: emptied, as at a start of the daemon.
  g_blocked.n = 0;
  g_blocked6.n = 0;
  ClearBlockedNets();
  g_whitelisted.n = 0;
  g_whitelisted6.n = 0;
  // Only an owned list is freed, and the flag is cleared with it, so a second reset frees nothing
  // twice.
  if (g_myips_owned) free(g_myips);
  g_myips = nullptr;
  g_myips_owned = false;
  if (g_myips6_owned) free(g_myips6);
  g_myips6 = nullptr;
  g_myips6_owned = false;
  g_hostips_fd = -1;
  g_hostips_changed = 0;
  g_shutdown = 0;
  g_sendercreds = false;
  g_bantime_ms = 0;
  g_copyname = nullptr;
  g_ipv6_net_len = 0;
}
