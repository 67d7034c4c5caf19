/*
 * Checks the reading of the kernel's IPv6 address table from text, the test for whether an address
 * is the host's own, and the list built on the running machine. The lists end with a zero address,
 * which is why zero can be neither stored nor matched.
 */
#include "daemon/host_ips6.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/daemon/ip6_text.h"

namespace {

std::vector<Ip6> ParseText(const std::string& text) {
  // There cannot be more addresses than characters, so this room is ample; the returned count then
  // trims it.
  std::vector<Ip6> out(text.size() + 1);
  out.resize(ParseIfInet6(text.data(), text.size(), out.data()));
  return out;
}

TEST(ParseIfInet6, TakesTheAddressOfEachWellFormedLine) {
  const std::string text =
      "00000000000000000000000000000001 01 80 10 80       lo\n"
      "fe80000000000000021122fffe334455 02 40 20 80     eth0\n"
      "20010DB8000000000000000000000007 02 40 00 80     eth0\n"  // upper case
      "2001db800000000000000000000000 02 40 00 80     short\n"   // 30 digits
      "2001db80000000000000000000000008x02 40 00 80   nospace\n"
      "2001db8000000000000000000000000g 02 40 00 80   nothex\n"
      "00000000000000000000000000000000 02 40 00 80     zero\n"
      "\n"
      "20010db8000000000000000000000009 03 40 00 80     last";  // no newline
  EXPECT_EQ(ParseText(text), (std::vector<Ip6>{Ip6Of("::1"), Ip6Of("fe80::211:22ff:fe33:4455"),
                                                Ip6Of("2001:db8::7"), Ip6Of("2001:db8::9")}));
  EXPECT_EQ(ParseText(""), std::vector<Ip6>{});
  // All 32 digits are there, but no space follows them, so the line is not taken.
  EXPECT_EQ(ParseText("00000000000000000000000000000001"), std::vector<Ip6>{});
}

TEST(IsMyIp6, OwnAddressesOnly) {
  Ip6 list[] = {Ip6Of("::1"), Ip6Of("2001:db8::7"), 0};
  // The list lives on this test's stack, so the global must be put back before returning.
  Ip6* saved = g_myips6;
  g_myips6 = list;
  EXPECT_TRUE(IsMyIp6(Ip6Of("2001:db8::7")));
  EXPECT_TRUE(IsMyIp6(Ip6Of("::1")));
  EXPECT_FALSE(IsMyIp6(Ip6Of("2001:db8::8")));
  // Zero is the terminator in the list and must not be found as an entry.
  EXPECT_FALSE(IsMyIp6(0));
  g_myips6 = nullptr;
  EXPECT_FALSE(IsMyIp6(Ip6Of("::1")));
  g_myips6 = saved;
}

// The C library's getifaddrs asks the kernel over rtnetlink: an independent
// reader of the same addresses.
TEST(GetHostIps6, SameAddressesAsGetifaddrs) {
  Ip6* ips = GetHostIps6();
  ASSERT_NE(ips, nullptr);
  std::vector<Ip6> ours;
  // The count limit stops the loop if the terminator is absent.
  for (size_t i = 0; ips[i] && i < 100000; ++i) ours.push_back(ips[i]);
  free(ips);
  struct ifaddrs* all;
  ASSERT_EQ(getifaddrs(&all), 0);
  std::vector<Ip6> theirs;
  for (struct ifaddrs* a = all; a; a = a->ifa_next) {
    // getifaddrs gives a null address for an interface that has none.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6) continue;
    const auto* sin6 = reinterpret_cast<const struct sockaddr_in6*>(a->ifa_addr);
    theirs.push_back(Ip6FromBytes(sin6->sin6_addr.s6_addr));
  }
  freeifaddrs(all);
  // The two sources may list addresses in different orders; sorting keeps duplicates, so their
  // number is compared too.
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
}

}  // namespace
