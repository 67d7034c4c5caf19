// What dropmoat top reads from a metrics file and what it makes of two
// writes of it.
#include "client/top.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReadSeries, TakesSeriesAndLeavesOutTheRest) {
  Series s = ReadSeries(
      "# HELP dropmoat_bans Bans in force.\n"
      "# TYPE dropmoat_bans gauge\n"
      "dropmoat_bans{family=\"ipv4\"} 12\n"
      "dropmoat_bans{family=\"ipv6\"} 3\n"
      "dropmoat_label_with_space{x=\"a b\"} 1.5\n"
      "dropmoat_time 1.7987291721870482e+09\n"
      "\n"
      "no_value\n"
      "bad_value x\n");
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(s["dropmoat_bans{family=\"ipv4\"}"], 12);
  EXPECT_EQ(s["dropmoat_bans{family=\"ipv6\"}"], 3);
  EXPECT_EQ(s["dropmoat_label_with_space{x=\"a b\"}"], 1.5);
  EXPECT_DOUBLE_EQ(s["dropmoat_time"], 1798729172.1870482);
  EXPECT_TRUE(ReadSeries("").empty());
}

std::string File(double time, double blocked, double refused) {
  return "dropmoat_metrics_time_seconds " + std::to_string(time) +
         "\ndropmoat_start_time_seconds 100\n"
         "dropmoat_decisions_total{outcome=\"blocked\"} " + std::to_string(blocked) +
         "\ndropmoat_refusals_total{reason=\"own_address\"} " + std::to_string(refused) +
         "\ndropmoat_refusals_total{reason=\"whitelisted\"} 0\n"
         "dropmoat_refusals_total{reason=\"reserved\"} 0\n"
         "dropmoat_bans{family=\"ipv4\"} 7\ndropmoat_bans{family=\"ipv6\"} 2\n";
}

// The line of LABEL on SCREEN, its value alone.
std::string ValueOf(const std::string& screen, const std::string& label) {
  size_t at = screen.find("  " + label + " ");
  if (at == std::string::npos) return "(none)";
  size_t end = screen.find('\n', at);
  std::string line = screen.substr(at, end - at);
  return line.substr(line.find_first_not_of(' ', 2 + label.size()));
}

TEST(TopScreen, RatesBetweenTwoWrites) {
  Series prev = ReadSeries(File(1000, 50, 10));
  Series now = ReadSeries(File(1005, 550, 20));
  std::string screen = TopScreen(now, prev, {}, {});
  EXPECT_EQ(ValueOf(screen, "bans/s"), "100.0") << screen;
  EXPECT_EQ(ValueOf(screen, "refusals/s"), "2.0") << screen;
  EXPECT_EQ(ValueOf(screen, "bans in force (IPv4 + IPv6)"), "9 (7 + 2)") << screen;
  EXPECT_NE(screen.find("dropmoatd: up 905 s"), std::string::npos) << screen;
  // One write alone, or a counter that went back (a restart): no rate.
  EXPECT_EQ(ValueOf(TopScreen(now, {}, {}, {}), "bans/s"), "-");
  EXPECT_EQ(ValueOf(TopScreen(prev, now, {}, {}), "bans/s"), "-");
  EXPECT_NE(TopScreen({}, {}, {}, {}).find("dropmoatd: no metrics file"), std::string::npos);
}

TEST(TopScreen, FleetLag) {
  Series share = ReadSeries(
      "dropmoat_share_metrics_time_seconds 2000\n"
      "dropmoat_share_newest_entry_timestamp_seconds 1997.5\n"
      "dropmoat_share_publish_queue 4\ndropmoat_share_delivery_queue 1\n");
  std::string screen = TopScreen({}, {}, share, {});
  EXPECT_EQ(ValueOf(screen, "fleet lag (s)"), "2.5") << screen;
  EXPECT_EQ(ValueOf(screen, "queues: publish, delivery"), "4, 1") << screen;
  share.erase("dropmoat_share_newest_entry_timestamp_seconds");
  EXPECT_EQ(ValueOf(TopScreen({}, {}, share, {}), "fleet lag (s)"), "- (no entry read yet)");
}

}  // namespace
