/*
 * Checks ParseIp, which turns IPv4 text into a 64-bit number or -1, over a table of spellings and
 * then where the given length and the text disagree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "daemon/parse_ip.h"

namespace {

constexpr int64_t Ip(int a, int b, int c, int d) {
  // Widened before the shift, since 255 << 24 overflows a 32-bit int; octets of 0 to 255 never
  // give -1.
  return (int64_t{a} << 24) | (b << 16) | (c << 8) | d;
}

struct Row {
  std::string text;
  int64_t want;
};

TEST(ParseIp, Table) {
  // Each dot moves the earlier parts up eight bits, so a fifth part pushes the first out.
  const Row rows[] = {
      {"10.1.2.3", Ip(10, 1, 2, 3)},
      {"010.001.002.003", Ip(10, 1, 2, 3)},  // decimal, never octal
      {"167838211", Ip(10, 1, 2, 3)},        // one number is the whole address
      {"4294967295", Ip(255, 255, 255, 255)},
      {"4294967296", -1},
      {"99999999999999999999", -1},
      {"1.2", Ip(0, 0, 1, 2)},
      {"1.2.3", Ip(0, 1, 2, 3)},
      {"300", Ip(0, 0, 1, 44)},
      {"1.2.3.4.5", Ip(2, 3, 4, 5)},
      {"1..3", Ip(0, 1, 0, 3)},
      {"1.2.3.4.", Ip(2, 3, 4, 0)},
      {"0", 0},
      {"0.0.0.0", 0},
      {"255.255.255.255", Ip(255, 255, 255, 255)},
      {"256.1.1.1", -1},
      {"1.1.1.256", -1},
      {"1.4294967295", -1},
      {"", -1},
      {" 1.2.3.4", -1},
      {"1.2.3.4 ", -1},
      {"1.2.3.4/8", -1},
      {"-1", -1},
      {"+1", -1},
      {"0x10", -1},
      {std::string("1.2\0.3", 6), -1},  // a NUL inside the length
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ParseIp(r.text.data(), static_cast<int64_t>(r.text.size())), r.want);
    // Length -1 reads up to the first NUL, where this row would be 1.2 and give 258.
    if (r.text.find('\0') == std::string::npos) {
      EXPECT_EQ(ParseIp(r.text.c_str(), -1), r.want);
    }
  }
}

TEST(ParseIp, LengthBoundsTheText) {
  EXPECT_EQ(ParseIp(nullptr, -1), -1);
  EXPECT_EQ(ParseIp("1.2.3.4", 0), -1);
  EXPECT_EQ(ParseIp("1.2.3.4junk", 7), Ip(1, 2, 3, 4));
  // The bound splits the last number: 45 counts as 4.
  EXPECT_EQ(ParseIp("1.2.3.45", 7), Ip(1, 2, 3, 4));
}

}  // namespace
