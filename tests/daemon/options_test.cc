// GetOpts in this process for the options that do not end it; the ones that
// do are run through the real program (run_options_test.cc).
#include "daemon/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/parse_mode.h"
#include "daemon/settings.h"

namespace {

void Parse(std::vector<std::string> args) {
  static std::vector<std::string> keep;  // the settings point into these
  keep = args;
  keep.insert(keep.begin(), "dropmoatd");
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  // GetOpts starts the whitelist afresh; the last run's array is this
  // test's to free (the daemon parses once).
  free(g_whitelisted.p);
  g_whitelisted = SortedInts{};
  free(g_whitelisted6.p);
  g_whitelisted6 = SortedIp6s{};
  GetOpts(static_cast<int>(keep.size()), argv.data());
}

TEST(GetOpts, Defaults) {
  g_daemonize = true;
  g_sendercreds = true;
  g_group = "stale";
  g_sockmode_given = true;
  g_group_given = true;
  Parse({});
  EXPECT_STREQ(g_chain, "PREROUTING");
  EXPECT_STREQ(g_logname, "/var/log/dropmoat.log");
  EXPECT_STREQ(g_pidname, "/var/run/dropmoat.pid");
  EXPECT_STREQ(g_sockname, "/var/run/dropmoat.sock");
  EXPECT_EQ(g_sockmode, 0777u);
  EXPECT_EQ(g_group, nullptr);
  EXPECT_FALSE(g_sockmode_given);
  EXPECT_FALSE(g_group_given);
  EXPECT_FALSE(g_daemonize);
  EXPECT_FALSE(g_sendercreds);
  EXPECT_EQ(g_whitelisted.n, 0);
  EXPECT_EQ(g_ipv6_net_len, 0);
}

// -N: the IPv6 networks' length; 128 is each address alone, as without it.
TEST(GetOpts, Ipv6NetworkLength) {
  Parse({"-N", "64"});
  EXPECT_EQ(g_ipv6_net_len, 64);
  Parse({"-N1"});
  EXPECT_EQ(g_ipv6_net_len, 1);
  Parse({"-N", "064"});
  EXPECT_EQ(g_ipv6_net_len, 64);
  Parse({"-N", "128"});
  EXPECT_EQ(g_ipv6_net_len, 0);
  Parse({"-N", "48", "-N", "127"});
  EXPECT_EQ(g_ipv6_net_len, 127);
}

TEST(GetOpts, EmptyArgumentsSwitchFeaturesOffOrStayEmpty) {
  Parse({"-L", "", "-P", "", "-G", "", "-S", "", "-C", ""});
  EXPECT_EQ(g_logname, nullptr);
  EXPECT_EQ(g_pidname, nullptr);
  EXPECT_EQ(g_group, nullptr);
  // -G "" is given all the same: the group stays the creator's, not the
  // replaced socket's.
  EXPECT_TRUE(g_group_given);
  EXPECT_STREQ(g_sockname, "");
  EXPECT_STREQ(g_chain, "");
}

TEST(GetOpts, LaterOptionsReplaceEarlierOnes) {
  Parse({"-Cone", "-C", "two", "-L", "a.log", "-Lb.log", "-Gwheel", "-G", "7", "-M1", "-M", "640",
         "-d", "-S", "s1", "-Ss2", "-P", "", "-Pp"});
  EXPECT_STREQ(g_chain, "two");
  EXPECT_STREQ(g_logname, "b.log");
  EXPECT_STREQ(g_group, "7");
  EXPECT_EQ(g_sockmode, 0640u);
  EXPECT_TRUE(g_daemonize);
  EXPECT_STREQ(g_sockname, "s2");
  EXPECT_STREQ(g_pidname, "p");
}

TEST(GetOpts, SenderCredentialsTakeNoArgument) {
  Parse({"-Ud", "-U"});
  EXPECT_TRUE(g_sendercreds);
  EXPECT_TRUE(g_daemonize);
  Parse({"-dU"});
  EXPECT_TRUE(g_sendercreds);
}

TEST(GetOpts, OptionsAfterAnOperandAreNotSeen) {
  Parse({"foo", "-d"});
  EXPECT_FALSE(g_daemonize);
  Parse({"--", "-d"});
  EXPECT_FALSE(g_daemonize);
}

TEST(GetOpts, WhitelistAccumulates) {
  testing::internal::CaptureStderr();
  Parse({"-W", "10.0.0.1", "-W167772161", "-W", "1.2", "-W", "300", "-W", "1.2.3", "-W", "128.0.0.1"});
  std::string err = testing::internal::GetCapturedStderr();
  std::vector<int> got(g_whitelisted.p, g_whitelisted.p + g_whitelisted.n);
  EXPECT_EQ(got, (std::vector<int>{static_cast<int>(0x80000001u), 0x00000102, 0x0000012C,
                                   0x00010203, 0x0A000001}));
  EXPECT_EQ(err.find("whitelisted 167772161"), std::string::npos) << err;
  EXPECT_NE(err.find("] whitelisted 10.0.0.1\n"), std::string::npos) << err;
}

// Texts with a colon go to the IPv6 set, once per address however written,
// and leave the IPv4 set alone; the line shows the text as given.
TEST(GetOpts, WhitelistTakesIpv6) {
  testing::internal::CaptureStderr();
  Parse({"-W", "2001:db8::1", "-W2001:DB8:0:0::1", "-W", "::ffff:1.2.3.4", "-W", "1.2.3.4", "-W", "::"});
  std::string err = testing::internal::GetCapturedStderr();
  std::vector<Ip6> got(g_whitelisted6.p, g_whitelisted6.p + g_whitelisted6.n);
  EXPECT_EQ(got, (std::vector<Ip6>{0, Ip6Mapped(0x01020304), Ip6{0x20010DB8} << 96 | 1}));
  EXPECT_EQ(g_whitelisted.n, 1);
  EXPECT_NE(err.find("] whitelisted 2001:db8::1\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("2001:DB8"), std::string::npos) << err;
  EXPECT_NE(err.find("] whitelisted ::ffff:1.2.3.4\n"), std::string::npos) << err;
  EXPECT_NE(err.find("] whitelisted ::\n"), std::string::npos) << err;
}

struct ModeRow {
  const char* text;
  unsigned want;
};

TEST(ParseMode, Table) {
  const ModeRow rows[] = {
      {"660", 0660},
      {"0660", 0660},
      {"100660", 0660},
      {"1777", 0777},
      {"4755", 0755},
      {"0", 0},
      {"", 0},
      {"8", 0},
      {"9", 0},
      {"rw", 0},
      {"0x1ff", 0},          // no hexadecimal prefix in base 8: "0" then x
      {"0o777", 0},
      {"  \t640", 0640},
      {"+640", 0640},
      {"-1", 0777},          // two's complement of -1
      {"-0", 0},
      {"-7", 0771},
      {"- 7", 0},
      {"\n640", 0},          // only spaces and tabs are skipped
      {"6409", 0640},
      {"777777777777777777777", 0777},       // exactly INT64_MAX
      {"7777777777777777777777777", 0777},   // held at INT64_MAX
      {"-1000000000000000000000", 0},        // exactly INT64_MIN
      {"-7777777777777777777777777", 0},     // held at INT64_MIN
  };
  for (const ModeRow& r : rows) EXPECT_EQ(ParseMode(r.text), r.want) << "[" << r.text << "]";
}

TEST(GetOpts, ModeOptionUsesParseMode) {
  Parse({"-M", "0660"});
  EXPECT_EQ(g_sockmode, 0660u);
  EXPECT_TRUE(g_sockmode_given);
  EXPECT_FALSE(g_group_given);
  Parse({"-M8"});
  EXPECT_EQ(g_sockmode, 0u);
}

}  // namespace
