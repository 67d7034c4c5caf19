// FormatIp6 against the RFC 5952 texts, and against the C library's
// inet_ntop, which writes the same form except for the deprecated
// IPv4-compatible addresses ::a.b.c.d (first 96 bits zero, then anything
// but ::1 and the like): it writes those as a dotted quad.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/format_ip.h"
#include "tests/daemon/ip6_text.h"

namespace {

std::string Ntop(Ip6 ip) {
  unsigned char b[16];
  Ip6ToBytes(ip, b);
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, b, text, sizeof(text));
}

// What glibc writes in dotted form and RFC 5952 does not: the first six
// groups zero, the seventh not.
bool IsCompatibleForm(Ip6 ip) {
  return ip >> 32 == 0 && (ip >> 16 & 0xFFFF) != 0;
}

TEST(FormatIp6, Rfc5952Forms) {
  const struct {
    const char* in;
    const char* want;
  } rows[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},            // lower case, :: for the run
      {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},  // no leading zeros
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},   // one zero group stays 0
      {"2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},         // the longer run wins
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},      // equal runs: the first
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
      {"fe80::1", "fe80::1"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},             // a lone trailing zero
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},          // IPv4-mapped: dotted
      {"::ffff:0:0", "::ffff:0.0.0.0"},
      {"::ffff", "::ffff"},                                // not mapped: 16 bits only
      {"::ffff:0:192.0.2.1", "::ffff:0:c000:201"},         // translated: hexadecimal
      {"::1:ffff:1.2.3.4", "::1:ffff:102:304"},
      {"::192.0.2.1", "::c000:201"},                       // compatible: hexadecimal
      {"::0.1.0.0", "::1:0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    Ip6 ip = Ip6Of(r.in);
    EXPECT_STREQ(FormatIp6(ip), r.want);
    if (!IsCompatibleForm(ip)) {
      EXPECT_EQ(Ntop(ip), r.want);
    }
  }
  EXPECT_EQ(FormatIp6(0), ip6buf);
  // The longest text fills the buffer exactly.
  std::string longest = FormatIp6(Ip6Of("1234:5678:9abc:def0:1234:5678:9abc:def0"));
  EXPECT_EQ(longest.size() + 1, sizeof(ip6buf));
}

// Addresses made of groups that are mostly zero, so that runs of every
// length and place occur, compared with inet_ntop.
TEST(FormatIp6, AgreesWithInetNtop) {
  const unsigned kGroups[] = {0, 0, 0, 1, 0xffff, 0xabc, 0x10};
  unsigned x = 2463534242u;
  int compared = 0;
  for (int i = 0; i < 50000; ++i) {
    Ip6 ip = 0;
    for (int g = 0; g < 8; ++g) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      ip = ip << 16 | kGroups[x % 7];
    }
    if (IsCompatibleForm(ip)) continue;
    ASSERT_EQ(std::string(FormatIp6(ip)), Ntop(ip));
    ++compared;
  }
  EXPECT_GT(compared, 40000);
}

}  // namespace
