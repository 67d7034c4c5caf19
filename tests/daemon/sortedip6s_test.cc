/*
 * Checks the sorted set of 128-bit IPv6 keys and the conversions between keys, address bytes and
 * IPv4-mapped addresses. Each set test starts from a zeroed SortedIp6s, lets InsertIp6 allocate
 * and grow its array, and compares the result with a written-out order or a reference vector. No
 * fixture cleans up, so each of these tests frees t.p itself.
 */
#include "daemon/sortedip6s.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<Ip6> Elements(const SortedIp6s& t) {
  return std::vector<Ip6>(t.p, t.p + t.n);
}

const Ip6 kAllOnes = ~Ip6{0};

TEST(InsertIp6, KeepsByteOrderAndRefusesDuplicates) {
  SortedIp6s t = {};
  // 2001:db8::1, fe80::1, ::1 and the values at both ends; addresses that
  // differ only in the low 64 bits, and only in the high 64 bits.
  Ip6 doc = Ip6{0x20010DB8} << 96 | 1;
  Ip6 link = Ip6{0xFE80} << 112 | 1;
  Ip6 low_a = Ip6{7} << 64 | 1;
  Ip6 low_b = Ip6{7} << 64 | 2;
  // Top bit alone: a signed comparison would put this before 0, but it belongs between doc
  // (0x2001...) and link (0xfe80...).
  Ip6 high = Ip6{1} << 127;
  for (Ip6 k : {doc, link, Ip6{1}, kAllOnes, Ip6{0}, low_b, low_a, high}) {
    EXPECT_TRUE(InsertIp6(&t, k));
  }
  EXPECT_EQ(Elements(t), (std::vector<Ip6>{0, 1, low_a, low_b, doc, high, link, kAllOnes}));
  for (Ip6 k : {doc, link, Ip6{1}, kAllOnes, Ip6{0}, low_b, low_a, high}) {
    EXPECT_FALSE(InsertIp6(&t, k));
    EXPECT_TRUE(ContainsIp6(&t, k));
  }
  EXPECT_EQ(t.n, 8);
  EXPECT_FALSE(ContainsIp6(&t, 2));
  EXPECT_FALSE(ContainsIp6(&t, doc + 1));
  EXPECT_FALSE(ContainsIp6(&t, Ip6{8} << 64));
  free(t.p);
}

TEST(InsertIp6, GrowsLikeTheIntSets) {
  // Each step is (c + 1) + (c + 1) / 2, rounded down: a full array of 6 grows to 7 + 3 = 10.
  const int kCapacities[] = {1, 3, 6, 10, 16, 25, 39, 60, 91, 138, 208, 313};
  SortedIp6s t = {};
  Ip6 next = 0;
  for (int expected : kCapacities) {
    while (t.n < t.c) ASSERT_TRUE(InsertIp6(&t, (next++) << 64));
    if (t.n > 0) {
      EXPECT_FALSE(InsertIp6(&t, 0));  // present, but the full array grows
    } else {
      EXPECT_TRUE(InsertIp6(&t, (next++) << 64));
    }
    EXPECT_EQ(t.c, expected) << "n=" << t.n;
  }
  free(t.p);
}

TEST(InsertIp6, MatchesAReferenceSetOnPseudoRandomValues) {
  SortedIp6s t = {};
  std::vector<Ip6> ref;
  unsigned x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    // Few distinct high halves and low halves, so that repeats and ties in
    // one half are common.
    Ip6 k = Ip6{x >> 28} << 120 | Ip6{(x >> 4) & 0xFF};
    bool absent = std::find(ref.begin(), ref.end(), k) == ref.end();
    // Inserting at the lower bound keeps ref sorted, so it can be compared with the set element by
    // element.
    if (absent) ref.insert(std::lower_bound(ref.begin(), ref.end(), k), k);
    ASSERT_EQ(InsertIp6(&t, k), absent);
  }
  EXPECT_EQ(Elements(t), ref);
  for (Ip6 k : ref) EXPECT_TRUE(ContainsIp6(&t, k));
  free(t.p);
}

TEST(LeftmostIp6, GivesTheLowerBound) {
  SortedIp6s t = {};
  // A zeroed set has no array yet; lookups must still work and give position 0.
  EXPECT_EQ(LeftmostIp6(&t, 5), 0);
  EXPECT_FALSE(ContainsIp6(&t, 5));
  for (Ip6 k : {Ip6{10} << 64, Ip6{20} << 64, Ip6{30} << 64}) InsertIp6(&t, k);
  // The wanted index equals the number of smaller keys. (10 << 64) - 1 borrows across the halves,
  // giving high half 9 and a low half of all ones.
  const struct { Ip6 k; int want; } rows[] = {
      {0, 0}, {(Ip6{10} << 64) - 1, 0}, {Ip6{10} << 64, 0}, {(Ip6{10} << 64) + 1, 1},
      {Ip6{20} << 64, 1}, {Ip6{30} << 64, 2}, {(Ip6{30} << 64) + 1, 3}, {kAllOnes, 3}};
  for (const auto& r : rows) EXPECT_EQ(LeftmostIp6(&t, r.k), r.want);
  free(t.p);
}

TEST(Ip6, BytesInNetworkOrder) {
  const unsigned char b[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
  Ip6 ip = Ip6FromBytes(b);
  EXPECT_TRUE(ip == (Ip6{0x20010DB8} << 96 | 0x1234));
  unsigned char back[16];
  Ip6ToBytes(ip, back);
  EXPECT_EQ(0, memcmp(b, back, 16));
  EXPECT_TRUE(Ip6Mapped(0xC0000201u) == (Ip6{0xFFFF} << 32 | 0xC0000201u));
  EXPECT_TRUE(IsIp6Mapped(Ip6Mapped(0)));
  EXPECT_FALSE(IsIp6Mapped(Ip6{0xFFFF} << 48));
  // The 0xFFFF is in place here, but a stray bit above it must still rule the address out.
  EXPECT_FALSE(IsIp6Mapped(Ip6{1} << 48 | Ip6{0xFFFF} << 32));
}

}  // namespace
