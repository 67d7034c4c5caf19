// The daemon's figures for a metrics scraper (-m PATH): counts of its
// decisions and troubles, and gauges of what it holds, in the text format
// that node_exporter's textfile collector reads. The file is written whole
// under another name and renamed into place, every kMetricsMillis and at
// stop, so a reader never sees half of one.
#ifndef DROPMOAT_DAEMON_METRICS_H_
#define DROPMOAT_DAEMON_METRICS_H_

#include <cstdint>
#include <string>

#include "daemon/ip_addr.h"

constexpr int kMetricsMillis = 5000;

struct Metrics {
  uint64_t blocked = 0;          // bans started (a tool run, an element added)
  uint64_t already_blocked = 0;  // requests for an address already banned
  uint64_t failed = 0;           // bans that did not come about
  uint64_t refused_own = 0;      // the host's own addresses
  uint64_t refused_whitelisted = 0;
  uint64_t refused_reserved = 0;  // 0/8, 127/8, ::, ::1, fe80::/10
  uint64_t backend_errors = 0;    // the back-end's own errors, not a ban's
  uint64_t lifted = 0;            // bans another program lifted (nftset)
  uint64_t added4 = 0, added6 = 0;    // bans started, by family
  uint64_t lifted4 = 0, lifted6 = 0;  // bans lifted, by family
  uint64_t repairs = 0;           // the set back-end's table put back
  uint64_t copies_lost = 0;       // ban copies for the fleet not sent
  uint64_t tools_running = 0;     // firewall tools running now
  uint64_t tools_queued = 0;      // bans waiting for a tool
  // Requests read one after another without the socket running dry: the
  // current run, and the longest since the file was last written.
  uint64_t run = 0;
  uint64_t run_max = 0;
};

extern Metrics g_metrics;
extern const char* g_metricsname;  // -m PATH, or nullptr

// Why IP, which may not be banned, was refused, counted.
void CountRefusal(IpAddr ip);
// The socket ran dry: the run of requests read ends.
inline void EndOfRequestRun() {
  if (g_metrics.run > g_metrics.run_max) g_metrics.run_max = g_metrics.run;
  g_metrics.run = 0;
}

// At start-up, with -m: the start time. Never ends the process; a file
// that cannot be written is one error line, then one per change of errno.
void SetUpMetrics();
// Writes the file when kMetricsMillis have gone by since the last write.
// Cheap when not due (one clock read); leaves errno as it was. OWN4 and
// OWN6: the receive loop's record of bans (g_blocked), which stands for
// the bans in force with a back-end that keeps no record of its own.
void WriteMetricsIfDue(uint64_t own4, uint64_t own6);
// How long the loop may wait before the next write is due: milliseconds,
// -1 for no limit (no -m).
int MetricsWaitMillis();
// Writes the file now. With the set back-end, WAIT_MS > 0 (at stop) waits
// up to that long, twice, for a fresh count of the sets.
void WriteMetrics(uint64_t own4, uint64_t own6, int wait_ms);
// The set back-end's bans in force, as far as known (BansInForce's
// comment in metrics.cc says how); false before the first count.
bool BansInForce(uint64_t* v4, uint64_t* v6);
// The file's text as it stands.
std::string MetricsText(uint64_t own4, uint64_t own6);

#endif
