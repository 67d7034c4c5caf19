// The two sorted sets, SortedInts (IPv4 addresses as signed 32-bit values)
// and SortedIp6s, share one sorted array: the same cases run over both,
// each with keys that reach its own ends and its own ordering traps. What
// only one of them has (the death tests, the IPv6 byte order) follows.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/sortedints.h"
#include "daemon/sortedip6s.h"

namespace {

// IPv4 addresses compare as signed values: 128.0.0.1 has the top bit set,
// so it sorts before 1.
struct IntSet {
  using Set = SortedInts;
  using Key = int;
  static bool Insert(Set* t, Key k) { return InsertInt(t, k); }
  static bool Remove(Set* t, Key k) { return RemoveInt(t, k); }
  static bool Contains(const Set* t, Key k) { return ContainsInt(t, k); }
  static int Leftmost(const Set* t, Key k) { return LeftmostInt(t, k); }
  static Key Min() { return INT_MIN; }
  static Key Max() { return INT_MAX; }
  // Ascending, from one end of the type to the other.
  static std::vector<Key> Ascending() {
    return {INT_MIN, static_cast<int>(0x80000001u), -1, 0, 1, 2, 3, 0x0A000001, INT_MAX};
  }
  static std::vector<Key> Absent() { return {static_cast<int>(0x80000002u), 4, -2}; }
  // The I-th of distinct keys, ascending in I.
  static Key Spread(int i) { return i * 7; }
  // Many repeats among small values.
  static Key Random(unsigned x, int i) { return static_cast<int>(x) >> (i % 20); }
};

// IPv6 addresses compare as their bytes in network order; keys that
// differ only in the low 64 bits, and only in the high 64 bits.
struct Ip6Set {
  using Set = SortedIp6s;
  using Key = Ip6;
  static bool Insert(Set* t, Key k) { return InsertIp6(t, k); }
  static bool Remove(Set* t, Key k) { return RemoveIp6(t, k); }
  static bool Contains(const Set* t, Key k) { return ContainsIp6(t, k); }
  static int Leftmost(const Set* t, Key k) { return LeftmostIp6(t, k); }
  static Key Min() { return 0; }
  static Key Max() { return ~Ip6{0}; }
  static std::vector<Key> Ascending() {
    return {0,
            1,                            // ::1
            Ip6{7} << 64 | 1,
            Ip6{7} << 64 | 2,
            Ip6{0x20010DB8} << 96 | 1,    // 2001:db8::1
            Ip6{1} << 127,
            Ip6{0xFE80} << 112 | 1,       // fe80::1
            ~Ip6{0}};
  }
  static std::vector<Key> Absent() {
    return {2, (Ip6{0x20010DB8} << 96) + 2, Ip6{8} << 64, Ip6{7} << 64};
  }
  static Key Spread(int i) { return Ip6(i) << 64; }
  // Few distinct high halves and low halves, so that repeats and ties in
  // one half are common.
  static Key Random(unsigned x, int) { return Ip6{x >> 28} << 120 | Ip6{(x >> 4) & 0xFF}; }
};

template <typename S>
class SortedSet : public ::testing::Test {
 protected:
  using Key = typename S::Key;
  void TearDown() override { free(t_.p); }
  std::vector<Key> Elements() const { return std::vector<Key>(t_.p, t_.p + t_.n); }
  typename S::Set t_ = {};
};

using SetTypes = ::testing::Types<IntSet, Ip6Set>;
TYPED_TEST_SUITE(SortedSet, SetTypes);

// Keys inserted out of order come out ascending; a present key is refused
// and found, an absent one is not found.
TYPED_TEST(SortedSet, KeepsOrderAndRefusesDuplicates) {
  using S = TypeParam;
  std::vector<typename S::Key> keys = S::Ascending();
  // Odd places first, then even ones from the back: every insert lands
  // somewhere new (front, middle, end).
  std::vector<typename S::Key> order;
  for (size_t i = 1; i < keys.size(); i += 2) order.push_back(keys[i]);
  for (size_t i = keys.size(); i-- > 0;) {
    if (i % 2 == 0) order.push_back(keys[i]);
  }
  for (auto k : order) EXPECT_TRUE(S::Insert(&this->t_, k));
  EXPECT_EQ(this->Elements(), keys);
  for (auto k : order) {
    EXPECT_FALSE(S::Insert(&this->t_, k));
    EXPECT_TRUE(S::Contains(&this->t_, k));
  }
  EXPECT_EQ(this->t_.n, static_cast<int>(keys.size()));
  for (auto k : S::Absent()) EXPECT_FALSE(S::Contains(&this->t_, k));
}

// Removal keeps the order: first, middle, last, absent and empty; a
// removed key can come back.
TYPED_TEST(SortedSet, RemoveTakesOutOneElement) {
  using S = TypeParam;
  EXPECT_FALSE(S::Remove(&this->t_, S::Ascending()[1]));
  std::vector<typename S::Key> keys = S::Ascending();
  for (auto k : keys) S::Insert(&this->t_, k);
  auto middle = keys[keys.size() / 2];
  EXPECT_TRUE(S::Remove(&this->t_, middle));
  EXPECT_FALSE(S::Remove(&this->t_, middle));
  EXPECT_FALSE(S::Contains(&this->t_, middle));
  EXPECT_TRUE(S::Remove(&this->t_, keys.front()));
  EXPECT_TRUE(S::Remove(&this->t_, keys.back()));
  for (auto k : S::Absent()) EXPECT_FALSE(S::Remove(&this->t_, k));
  std::vector<typename S::Key> left(keys.begin() + 1, keys.end() - 1);
  left.erase(std::find(left.begin(), left.end(), middle));
  EXPECT_EQ(this->Elements(), left);
  EXPECT_TRUE(S::Insert(&this->t_, middle));
  left.insert(std::lower_bound(left.begin(), left.end(), middle), middle);
  EXPECT_EQ(this->Elements(), left);
  for (auto k : left) EXPECT_TRUE(S::Remove(&this->t_, k));
  EXPECT_EQ(this->t_.n, 0);
}

// The array grows by the same steps for both, and before the duplicate
// test: a present key inserted into a full set still grows it.
TYPED_TEST(SortedSet, GrowsBeforeTheDuplicateTest) {
  using S = TypeParam;
  const int kCapacities[] = {1, 3, 6, 10, 16, 25, 39, 60, 91, 138, 208, 313};
  int next = 0;
  for (int expected : kCapacities) {
    while (this->t_.n < this->t_.c) ASSERT_TRUE(S::Insert(&this->t_, S::Spread(next++)));
    if (this->t_.n > 0) {
      EXPECT_FALSE(S::Insert(&this->t_, S::Spread(0)));
    } else {
      EXPECT_TRUE(S::Insert(&this->t_, S::Spread(next++)));
    }
    EXPECT_EQ(this->t_.c, expected) << "n=" << this->t_.n;
  }
  for (int i = 0; i < next; ++i) EXPECT_TRUE(S::Contains(&this->t_, S::Spread(i))) << i;
}

TYPED_TEST(SortedSet, MatchesAReferenceSetOnPseudoRandomValues) {
  using S = TypeParam;
  std::vector<typename S::Key> ref;
  unsigned x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    auto k = S::Random(x, i);
    bool absent = std::find(ref.begin(), ref.end(), k) == ref.end();
    if (absent) ref.insert(std::lower_bound(ref.begin(), ref.end(), k), k);
    ASSERT_EQ(S::Insert(&this->t_, k), absent) << i;
  }
  EXPECT_EQ(this->Elements(), ref);
  for (auto k : ref) EXPECT_TRUE(S::Contains(&this->t_, k));
}

TYPED_TEST(SortedSet, LeftmostGivesTheLowerBound) {
  using S = TypeParam;
  EXPECT_EQ(S::Leftmost(&this->t_, S::Spread(5)), 0);
  EXPECT_FALSE(S::Contains(&this->t_, S::Spread(5)));
  auto a = S::Spread(10), b = S::Spread(20), c = S::Spread(30);
  for (auto k : {a, b, c}) S::Insert(&this->t_, k);
  const struct {
    typename S::Key k;
    int want;
  } rows[] = {{S::Min(), 0}, {a - 1, 0}, {a, 0}, {a + 1, 1}, {b, 1},
              {c - 1, 2},    {c, 2},     {c + 1, 3}, {S::Max(), 3}};
  for (const auto& r : rows) EXPECT_EQ(S::Leftmost(&this->t_, r.k), r.want) << &r - rows;
}

TEST(InsertIntDeathTest, ChecksItsInvariants) {
  int store[4] = {1, 2, 3, 4};
  SortedInts negative = {-1, 4, store};
  EXPECT_DEATH(InsertInt(&negative, 9), "unassert\\(t->n >= 0\\) failed");
  SortedInts over = {5, 4, store};
  EXPECT_DEATH(InsertInt(&over, 9), "unassert\\(t->n <= t->c\\) failed");
}

// A set that cannot grow must end the process rather than answer false,
// which the caller would read as "already present".
TEST(InsertIntDeathTest, EndsWhenTheArrayCannotGrow) {
  int* small = static_cast<int*>(malloc(sizeof(int)));
  small[0] = 1;
  SortedInts full = {INT_MAX, INT_MAX, small};
  EXPECT_DEATH(InsertInt(&full, 1), "unassert\\(cap > t->n\\) failed");
#if defined(__SANITIZE_ADDRESS__)
  free(small);
  GTEST_SKIP() << "an address-space limit cannot be set under ASan";
#else
  // The claimed size asks realloc for about 6 GiB, above the child's limit.
  SortedInts huge = {1 << 30, 1 << 30, small};
  auto grow_limited = [&huge] {
    struct rlimit lim = {1u << 30, 1u << 30};
    setrlimit(RLIMIT_AS, &lim);
    InsertInt(&huge, 1);
  };
  EXPECT_DEATH(grow_limited(), "unassert\\(p != nullptr\\) failed");
#endif
  free(small);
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
  EXPECT_FALSE(IsIp6Mapped(Ip6{1} << 48 | Ip6{0xFFFF} << 32));
}

}  // namespace
