// The sharing process's metrics text: the time in a stream id, and the
// series it writes.
#include "share/share_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The milliseconds are the digits ahead of the dash, whatever the sequence after it; an id without
// a dash is all time. One stray character voids the whole part: "12x-3" gives 0, not 12.
TEST(StreamIdMs, TheTimeOfAnId) {
  struct Case {
    const char* id;
    int64_t ms;
  } cases[] = {
      {"1700000000123-0", 1700000000123}, {"1700000000123-17", 1700000000123},
      {"1700000000123", 1700000000123},   {"0-1", 0},
      {"", 0},                            {"-5", 0},
      {"12x-3", 0},                       {"abc", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamIdMs(c.id), c.ms) << c.id;
}

TEST(ShareMetricsText, SeriesWithHelpAndType) {
  // The counters are global to the process, so what an earlier test left is cleared; the check
  // below that no newest entry is written needs this too.
  g_share_metrics = ShareMetrics{};
  g_share_metrics.published = 5;
  g_share_metrics.received = 7;
  g_share_metrics.delivered = 6;
  // Publish queue, delivery queue, then the time in milliseconds, written as seconds:
  // 1700000001000 becomes 1700000001.
  std::string t = ShareMetricsText(2, 1, 1700000001000);
  for (const char* line : {"dropmoat_share_bans_published_total 5\n",
                           "dropmoat_share_bans_received_total 7\n",
                           "dropmoat_share_bans_delivered_total 6\n",
                           "dropmoat_share_publish_queue 2\n", "dropmoat_share_delivery_queue 1\n",
                           "dropmoat_share_metrics_time_seconds 1700000001\n",
                           "# TYPE dropmoat_share_bans_published_total counter\n",
                           "# TYPE dropmoat_share_publish_queue gauge\n"}) {
    EXPECT_NE(t.find(line), std::string::npos) << line << t;
  }
  // No entry read yet: no time of one.
  EXPECT_EQ(t.find("newest_entry"), std::string::npos);
  // Half a second past the whole, so a division that dropped the fraction would show.
  g_share_metrics.newest_ms = 1700000000500;
  EXPECT_NE(ShareMetricsText(0, 0, 1700000001000)
                .find("dropmoat_share_newest_entry_timestamp_seconds 1700000000.5\n"),
            std::string::npos);
}

}  // namespace
