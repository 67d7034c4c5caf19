// What dropmoat top reads from a metrics file and what it makes of two
// writes of it.
#include "client/top.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A key is the whole series text with its labels, and a space inside a label value belongs to it,
// so cutting at the first space would break the third series. Comment lines, the blank line, a
// name without a value and a value that is no number add nothing.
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
  // The size is checked before the lookups because operator[] on a map inserts a missing key with
  // value zero, which would change the count.
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(s["dropmoat_bans{family=\"ipv4\"}"], 12);
  EXPECT_EQ(s["dropmoat_bans{family=\"ipv6\"}"], 3);
  EXPECT_EQ(s["dropmoat_label_with_space{x=\"a b\"}"], 1.5);
  EXPECT_DOUBLE_EQ(s["dropmoat_time"], 1798729172.1870482);
  EXPECT_TRUE(ReadSeries("").empty());
}

// Builds one write of the metrics file. Only the time, the blocked count and one refusal reason
// vary; the start time stays 100 and the other two reasons stay 0, so any refusal rate comes from
// own_address alone.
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
  // The two spaces before and the one after tie the match to a whole label at the start of its
  // row, so "bans/s" is not found inside a longer word.
  size_t at = screen.find("  " + label + " ");
  if (at == std::string::npos) return "(none)";
  size_t end = screen.find('\n', at);
  std::string line = screen.substr(at, end - at);
  // The search starts past the indent and the label, then skips the padding that lines the values
  // up.
  return line.substr(line.find_first_not_of(' ', 2 + label.size()));
}

// The writes are 5 seconds apart by their own time series: (550 - 50) / 5 gives 100.0 bans and (20
// - 10) / 5 gives 2.0 refusals a second. Uptime is 1005 - 100 = 905.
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
  // Swapping the arguments makes the blocked count fall from 550 to 50, which must show a dash and
  // not a negative rate.
  EXPECT_EQ(ValueOf(TopScreen(prev, now, {}, {}), "bans/s"), "-");
  EXPECT_NE(TopScreen({}, {}, {}, {}).find("dropmoatd: no metrics file"), std::string::npos);
}

// Lag is the share file's own time minus its newest entry's: 2000 - 1997.5 = 2.5.
TEST(TopScreen, FleetLag) {
  Series share = ReadSeries(
      "dropmoat_share_metrics_time_seconds 2000\n"
      "dropmoat_share_newest_entry_timestamp_seconds 1997.5\n"
      "dropmoat_share_publish_queue 4\ndropmoat_share_delivery_queue 1\n");
  std::string screen = TopScreen({}, {}, share, {});
  EXPECT_EQ(ValueOf(screen, "fleet lag (s)"), "2.5") << screen;
  EXPECT_EQ(ValueOf(screen, "queues: publish, delivery"), "4, 1") << screen;
  // With no newest entry the lag is unknown; treating the absent series as zero would show 2000
  // seconds.
  share.erase("dropmoat_share_newest_entry_timestamp_seconds");
  EXPECT_EQ(ValueOf(TopScreen({}, {}, share, {}), "fleet lag (s)"), "- (no entry read yet)");
}

// Makes an IPv4 element for 198.51.100.last with the given counters. A test that wants a network
// sets prefix_len itself.
NftElement Ban(uint8_t last, uint64_t packets, uint64_t bytes, bool counted = true) {
  NftElement e{};
  e.addr.len = 4;
  e.addr.bytes[0] = 198;
  e.addr.bytes[1] = 51;
  e.addr.bytes[2] = 100;
  e.addr.bytes[3] = last;
  e.counted = counted;
  e.packets = packets;
  e.bytes = bytes;
  return e;
}

// Flattening the rows to "addr packets/bytes;" lets one string comparison check order, number of
// rows and address form together.
std::string Rows(const std::vector<TopDrop>& rows) {
  std::string s;
  for (const TopDrop& d : rows) {
    s += d.addr + " " + std::to_string(d.packets) + "/" + std::to_string(d.bytes) + ";";
  }
  return s;
}

// What each ban dropped between two readings, most first: a ban new since
// the first reading, or added again (its counter went back), counts from
// zero; bans that dropped nothing, and bans of a set that counts nothing,
// are left out; ties go by bytes, then by address.
TEST(MostDropped, Table) {
  // Shares the first reading with no element, so its full 50 packets and 5000 bytes count as new.
  NftElement net = Ban(0, 50, 5000);
  net.addr.prefix_len = 24;
  const std::vector<NftElement> prev = {Ban(1, 10, 600), Ban(2, 10, 600), Ban(3, 100, 6000),
                                        Ban(4, 7, 700), Ban(9, 0, 0, false)};
  // In "grown", ban 2 goes from 10 to 30 packets and from 600 to 1800 bytes, hence 20/1200, while
  // ban 3 is unchanged and drops out. In "new and added again", ban 3 fell from 100 to 2 packets,
  // so its present 2/120 is taken whole. In "ties" every ban has 2 packets: bans 2 and 4 lead with
  // 200 bytes, and the lower address comes first within each pair.
  const struct {
    const char* what;
    std::vector<NftElement> now;
    size_t count;
    const char* want;
  } rows[] = {
      {"grown", {Ban(1, 15, 900), Ban(2, 30, 1800), Ban(3, 100, 6000)}, 5,
       "198.51.100.2 20/1200;198.51.100.1 5/300;"},
      {"cut to count", {Ban(1, 15, 900), Ban(2, 30, 1800)}, 1, "198.51.100.2 20/1200;"},
      {"new and added again", {Ban(5, 4, 240), Ban(3, 2, 120), net}, 5,
       "198.51.100.0/24 50/5000;198.51.100.5 4/240;198.51.100.3 2/120;"},
      {"ties", {Ban(1, 12, 700), Ban(2, 12, 800), Ban(4, 9, 900), Ban(6, 2, 100)}, 5,
       "198.51.100.2 2/200;198.51.100.4 2/200;198.51.100.1 2/100;198.51.100.6 2/100;"},
      {"uncounted", {Ban(9, 0, 0, false), Ban(8, 0, 0, false)}, 5, ""},
      {"nothing dropped", prev, 5, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Rows(MostDropped(prev, r.now, r.count)), r.want);
  }
}

TEST(TopScreen, MostDropped) {
  DropsView v;
  v.title = "last 5.0 s";
  v.rows = {{"198.51.100.2", 20, 1200}, {"2001:db8::1", 3, 240}};
  std::string screen = TopScreen({}, {}, {}, {}, v);
  EXPECT_NE(screen.find("most dropped (last 5.0 s):\n"), std::string::npos) << screen;
  EXPECT_EQ(ValueOf(screen, "198.51.100.2"), "20 packets, 1200 bytes") << screen;
  EXPECT_EQ(ValueOf(screen, "2001:db8::1"), "3 packets, 240 bytes") << screen;
  // The title stays while the rows go, so a reading in which nothing was dropped still gets its
  // section, with a line saying so.
  v.rows.clear();
  EXPECT_NE(TopScreen({}, {}, {}, {}, v).find("  (none dropped)\n"), std::string::npos);
  // A reason in why, with no title or rows, takes the place of the table on the heading line.
  DropsView why;
  why.why = "needs root";
  EXPECT_NE(TopScreen({}, {}, {}, {}, why).find("most dropped: needs root\n"), std::string::npos);
}

}  // namespace
