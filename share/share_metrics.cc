/*
 * Renders the process-wide counters and the queue sizes passed in as metrics text, and replaces
 * the metrics file with it. The loop can call the writer on every pass, because a due time kept
 * here holds back the calls that come too early. The id parser is separate and touches none of
 * this state.
 */
#include "share/share_metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "share/say.h"

ShareMetrics g_share_metrics;

namespace {

int64_t g_due_ms;
int g_failed_errno;

void Metric(std::string* s, const char* name, const char* type, const char* help, double v) {
  char num[64];
  // 17 significant digits keep a double exact; plain %g would round 1234567 to 1.23457e+06.
  snprintf(num, sizeof num, "%.17g", v);
  *s += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
        name + " " + num + "\n";
}

}  // namespace

int64_t StreamIdMs(const std::string& id) {
  int64_t ms = 0;
  size_t i = 0;
  // Stopping at 18 digits keeps the product within int64_t.
  for (; i < id.size() && id[i] >= '0' && id[i] <= '9' && i < 18; ++i) ms = ms * 10 + (id[i] - '0');
  // "1700000000000-5" gives 1700000000000; "-5", "12x" and a number of 19 digits give 0.
  return i > 0 && (i == id.size() || id[i] == '-') ? ms : 0;
}

std::string ShareMetricsText(size_t queued, size_t waiting, int64_t now_ms) {
  const ShareMetrics& m = g_share_metrics;
  std::string s;
  Metric(&s, "dropmoat_share_bans_published_total", "counter",
         "Bans of this host added to the fleet's stream.", static_cast<double>(m.published));
  Metric(&s, "dropmoat_share_bans_received_total", "counter",
         "Bans of other hosts read from the fleet's stream.", static_cast<double>(m.received));
  Metric(&s, "dropmoat_share_bans_delivered_total", "counter",
         "Bans of other hosts handed to the local dropmoatd (those not run out on arrival), "
         "which decides them like any request.",
         static_cast<double>(m.delivered));
  Metric(&s, "dropmoat_share_publish_queue", "gauge",
         "Bans of this host waiting to be published (or sent and not yet answered).",
         static_cast<double>(queued));
  Metric(&s, "dropmoat_share_delivery_queue", "gauge",
         "Bans of other hosts read and waiting for the local dropmoatd.", static_cast<double>(waiting));
  Metric(&s, "dropmoat_share_reconnects_total", "counter",
         "Connections to redis made again after one was lost.", static_cast<double>(m.reconnects));
  // Left out until an entry is read, since 0 would show as 1970.
  if (m.newest_ms) {
    Metric(&s, "dropmoat_share_newest_entry_timestamp_seconds", "gauge",
           "Time of the newest stream entry read (from its id), in seconds since the epoch.",
           static_cast<double>(m.newest_ms) / 1000);
  }
  Metric(&s, "dropmoat_share_metrics_time_seconds", "gauge",
         "When this file was written, in seconds since the epoch.",
         static_cast<double>(now_ms) / 1000);
  return s;
}

void WriteShareMetrics(const std::string& path, size_t queued, size_t waiting, int64_t now_ms,
                       bool at_once) {
  if (path.empty() || (!at_once && now_ms < g_due_ms)) return;
  // Moved on before the attempt, so a failing write also waits 5 s instead of repeating on every
  // pass.
  g_due_ms = now_ms + kShareMetricsEveryMs;
  std::string text = ShareMetricsText(queued, waiting, now_ms);
  std::string tmp = path + ".tmp";
  int err = 0;
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd == -1) {
    err = errno;
  } else {
    ssize_t n = write(fd, text.data(), text.size());
    // A short write sets no errno, so it counts as EIO; any error skips the rename and leaves the
    // previous file in place.
    if (n != static_cast<ssize_t>(text.size())) err = n == -1 ? errno : EIO;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) unlink(tmp.c_str());
  }
  // An error that repeats is logged once; a success stores 0, so the same error is logged again if
  // it returns.
  if (err && err != g_failed_errno) Say("error: writing %s: %s", path.c_str(), strerror(err));
  g_failed_errno = err;
}
