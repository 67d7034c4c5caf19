#include "daemon/sortedints.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace {

std::vector<int> Elements(const SortedInts& t) {
  return std::vector<int>(t.p, t.p + t.n);
}

TEST(InsertInt, KeepsSignedOrderAndRefusesDuplicates) {
  SortedInts t = {};
  EXPECT_TRUE(InsertInt(&t, 1));
  EXPECT_TRUE(InsertInt(&t, 3));
  EXPECT_TRUE(InsertInt(&t, 2));
  EXPECT_EQ(Elements(t), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(InsertInt(&t, 2));
  EXPECT_EQ(t.n, 3);
  // 128.0.0.1 has the top bit set: negative, so it sorts first.
  int high = static_cast<int>(0x80000001u);
  int ten = 0x0A000001;
  EXPECT_TRUE(InsertInt(&t, ten));
  EXPECT_TRUE(InsertInt(&t, high));
  EXPECT_TRUE(InsertInt(&t, INT_MIN));
  EXPECT_TRUE(InsertInt(&t, INT_MAX));
  EXPECT_EQ(Elements(t), (std::vector<int>{INT_MIN, high, 1, 2, 3, ten, INT_MAX}));
  EXPECT_TRUE(ContainsInt(&t, high));
  EXPECT_TRUE(ContainsInt(&t, INT_MIN));
  EXPECT_TRUE(ContainsInt(&t, INT_MAX));
  EXPECT_FALSE(ContainsInt(&t, 0));
  EXPECT_FALSE(ContainsInt(&t, static_cast<int>(0x80000002u)));
  free(t.p);
}

// Removal keeps the order: first, middle, last, absent and empty.
TEST(RemoveInt, TakesOutOneElement) {
  SortedInts t = {};
  EXPECT_FALSE(RemoveInt(&t, 1));
  for (int k : {INT_MIN, -1, 0, 7, INT_MAX}) InsertInt(&t, k);
  EXPECT_TRUE(RemoveInt(&t, 0));
  EXPECT_FALSE(RemoveInt(&t, 0));
  EXPECT_TRUE(RemoveInt(&t, INT_MIN));
  EXPECT_TRUE(RemoveInt(&t, INT_MAX));
  EXPECT_EQ(Elements(t), (std::vector<int>{-1, 7}));
  EXPECT_TRUE(InsertInt(&t, 0));
  EXPECT_EQ(Elements(t), (std::vector<int>{-1, 0, 7}));
  free(t.p);
}

TEST(InsertInt, GrowsBeforeTheDuplicateTest) {
  const int kCapacities[] = {1, 3, 6, 10, 16, 25, 39, 60, 91, 138, 208, 313};
  SortedInts t = {};
  int next = 0;
  for (int expected : kCapacities) {
    // Fill up to the current capacity, then insert a present value into the
    // full set: the array must still grow to the next step.
    while (t.n < t.c) ASSERT_TRUE(InsertInt(&t, next++ * 7));
    if (t.n > 0) {
      EXPECT_FALSE(InsertInt(&t, 0));
    } else {
      EXPECT_TRUE(InsertInt(&t, next++ * 7));
    }
    EXPECT_EQ(t.c, expected) << "n=" << t.n;
  }
  for (int i = 0; i < next; ++i) EXPECT_TRUE(ContainsInt(&t, i * 7)) << i;
  free(t.p);
}

TEST(InsertInt, MatchesAReferenceSetOnPseudoRandomValues) {
  SortedInts t = {};
  std::vector<int> ref;
  unsigned x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    int k = static_cast<int>(x) >> (i % 20);  // many repeats among small values
    bool absent = std::find(ref.begin(), ref.end(), k) == ref.end();
    if (absent) ref.insert(std::lower_bound(ref.begin(), ref.end(), k), k);
    ASSERT_EQ(InsertInt(&t, k), absent) << k;
  }
  EXPECT_EQ(Elements(t), ref);
  free(t.p);
}

TEST(LeftmostInt, GivesTheLowerBound) {
  SortedInts t = {};
  EXPECT_EQ(LeftmostInt(&t, 5), 0);
  EXPECT_FALSE(ContainsInt(&t, 5));
  for (int k : {10, 20, 30}) InsertInt(&t, k);
  struct Row { int k; int want; } rows[] = {
      {INT_MIN, 0}, {9, 0}, {10, 0}, {11, 1}, {20, 1}, {29, 2}, {30, 2}, {31, 3}, {INT_MAX, 3}};
  for (const Row& r : rows) EXPECT_EQ(LeftmostInt(&t, r.k), r.want) << r.k;
  free(t.p);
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

}  // namespace
