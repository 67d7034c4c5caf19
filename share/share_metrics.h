// The sharing process's figures for a metrics scraper (-m PATH), in the
// text format of node_exporter's textfile collector, written whole under
// another name and renamed into place every few seconds and at stop.
#ifndef DROPMOAT_SHARE_SHARE_METRICS_H_
#define DROPMOAT_SHARE_SHARE_METRICS_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct ShareMetrics {
  uint64_t published = 0;   // bans of this host the stream took (XADD answered)
  uint64_t received = 0;    // other hosts' bans read from the stream
  uint64_t delivered = 0;   // of those, handed to the local daemon
  uint64_t reconnects = 0;  // connections to redis made again after a loss
  int64_t newest_ms = 0;    // time in the id of the newest entry read, 0 for none
};

extern ShareMetrics g_share_metrics;

constexpr int64_t kShareMetricsEveryMs = 5000;

// The text for QUEUED bans waiting to be published and WAITING bans
// waiting for the daemon, at NOW_MS (Unix time in milliseconds).
std::string ShareMetricsText(size_t queued, size_t waiting, int64_t now_ms);
// Writes PATH (nothing when empty) when due, or at once with AT_ONCE.
void WriteShareMetrics(const std::string& path, size_t queued, size_t waiting, int64_t now_ms,
                       bool at_once);
// The time in a stream id "MS-SEQ", 0 when it has none.
int64_t StreamIdMs(const std::string& id);

#endif
