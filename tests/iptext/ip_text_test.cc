// The one spelling of an address, which the daemon's log lines and the
// client's list and unban share: a table of addresses whose forms tempt a
// formatter to differ (IPv4-mapped, IPv4-compatible-looking, the
// translation prefix, runs of zeros), read by inet_pton and written by
// IpText.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "iptext/ip_text.h"

namespace {

std::string Text6(const char* in) {
  unsigned char b[16];
  EXPECT_EQ(1, inet_pton(AF_INET6, in, b)) << in;
  char out[kIpTextSize];
  return IpText(b, sizeof(b), out, sizeof(out));
}

TEST(IpText, Ipv6Forms) {
  const struct {
    const char* in;
    const char* want;
  } rows[] = {
      // Only an IPv4-mapped address ends in a dotted quad.
      {"::ffff:11.2.2.3", "::ffff:11.2.2.3"},
      {"::ffff:0.0.0.0", "::ffff:0.0.0.0"},
      {"::ffff:255.255.255.255", "::ffff:255.255.255.255"},
      // What the C library writes as ::a.b.c.d is hexadecimal here.
      {"::11.2.2.3", "::b02:203"},
      {"::192.0.2.1", "::c000:201"},
      {"::0.0.1.1", "::101"},
      {"::1.0.0.0", "::100:0"},
      // The translation prefix and the translated form: hexadecimal too.
      {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
      {"64:ff9b::", "64:ff9b::"},
      {"::ffff:0:192.0.2.1", "::ffff:0:c000:201"},
      {"::ffff", "::ffff"},
      {"::1:ffff:1.2.3.4", "::1:ffff:102:304"},
      // Runs of zeros: the longest of two or more, the first of equals.
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
      {"0:1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"2001:DB8:00AB:0000:0000:0000:000C:0D00", "2001:db8:ab::c:d00"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.want, Text6(r.in)) << r.in;
  // The longest text fills the room exactly.
  EXPECT_EQ(kIpTextSize - 1, Text6("1234:5678:9abc:def0:1234:5678:9abc:def0").size());
}

TEST(IpText, Ipv4AndWhatIsNoAddress) {
  const unsigned char quad[4] = {11, 2, 200, 3};
  char out[16];
  EXPECT_STREQ("11.2.200.3", IpText(quad, 4, out, sizeof(out)));
  const unsigned char widest[4] = {255, 255, 255, 255};
  EXPECT_STREQ("255.255.255.255", IpText(widest, 4, out, sizeof(out)));
  EXPECT_STREQ("?", IpText(quad, 3, out, sizeof(out)));
  // Too little room for an IPv6 text is no overrun.
  unsigned char b[16] = {};
  EXPECT_STREQ("?", IpText(b, 16, out, sizeof(out)));
}

}  // namespace
