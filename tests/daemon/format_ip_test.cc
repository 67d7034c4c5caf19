// FormatIp: an IPv4 address as its dotted quad, in the shared buffer.
#include <gtest/gtest.h>

#include <string>

#include "daemon/format_ip.h"

namespace {

TEST(FormatIp, DottedQuads) {
  EXPECT_STREQ(FormatIp(0xC0000201u), "192.0.2.1");
  EXPECT_STREQ(FormatIp(0), "0.0.0.0");
  char* p = FormatIp(0xFFFFFFFFu);
  EXPECT_EQ(p, ipbuf);
  EXPECT_EQ(std::string(ipbuf, sizeof(ipbuf)), std::string("255.255.255.255\0", 16));
}

}  // namespace
