// inet_pton against the C library's, for both families, over good and bad
// addresses and the edges of each rule (part sizes, leading zeros, "::",
// the IPv4 tail), plus every other family.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/libc.h"

namespace {

const char* const kInputs[] = {
    // IPv4
    "0.0.0.0", "1.2.3.4", "255.255.255.255", "256.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.4.",
    ".1.2.3", "1..2.3", "01.2.3.4", "1.02.3.4", "0.0.0.00", "1.2.3.4 ", " 1.2.3.4", "1.2.3.-4",
    "1.2.3.4a", "0x1.2.3.4", "192.0.2.1", "999.0.0.0", "1.2.3.2555", "", ".", "1", "1.",
    // IPv6
    "::", "::1", "1::", "1::2", "::ffff:1.2.3.4", "::1.2.3.4", "1:2:3:4:5:6:7:8",
    "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8",
    "1:2:3:4:5:6::8", "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "1:2:3:4:5::1.2.3.4",
    "fe80::1", "FE80::ABCD", "2001:db8::", "2001:0db8:0000:0000:0000:0000:0000:0001",
    "12345::", "1:::2", ":::", ":1::", "1::2::3", "1:", ":1", "1:2:3:4:5:6:7:8:", "::1.2.3",
    "::1.2.3.4.5", "::01.2.3.4", "1.2.3.4::", "::ffff:256.1.1.1", "g::", "::g", "::1 ", "[::1]",
    "::ffff:1.2.3.4:5", "0:0:0:0:0:0:0:0", "00000::", "1:2:3:4:5:6:7:8::", ":"};

TEST(InetPton, BothFamiliesMatchTheCLibrary) {
  for (int family : {AF_INET, AF_INET6}) {
    for (const char* s : kInputs) {
      SCOPED_TRACE(std::string(s) + (family == AF_INET ? " inet" : " inet6"));
      unsigned char ours[16], theirs[16];
      memset(ours, 0xAA, sizeof(ours));
      memset(theirs, 0xAA, sizeof(theirs));
      int a = base_inet_pton(family, s, ours);
      int b = inet_pton(family, s, theirs);
      EXPECT_EQ(a, b);
      // Only a good address is written.
      EXPECT_EQ(memcmp(ours, theirs, sizeof(ours)), 0);
    }
  }
}

TEST(InetPton, OtherFamiliesAreRefused) {
  unsigned char out[16];
  for (int family : {AF_UNSPEC, AF_UNIX, AF_NETLINK, 12345}) {
    errno = 0;
    EXPECT_EQ(base_inet_pton(family, "1.2.3.4", out), -1);
    EXPECT_EQ(errno, EAFNOSUPPORT);
  }
}

}  // namespace
