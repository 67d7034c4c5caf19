// The record's hash table against std::unordered_map: the same entries
// after a random run of inserts, updates and erases by key and while
// iterating, with keys that collide on purpose so that probing, erase
// markers and rebuilding all happen.
#include "daemon/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <unordered_map>

namespace {

// Only the low bits take part in the hash: many keys share a slot.
struct Coarse {
  size_t operator()(uint64_t k) const { return static_cast<size_t>(k % 37); }
};

std::map<uint64_t, uint64_t> Contents(HashTable<uint64_t, uint64_t, Coarse>& t) {
  std::map<uint64_t, uint64_t> m;
  for (auto& [k, v] : t) EXPECT_TRUE(m.emplace(k, v).second) << "seen twice: " << k;
  return m;
}

TEST(HashTable, BehavesAsUnorderedMap) {
  std::mt19937_64 rng(99);
  HashTable<uint64_t, uint64_t, Coarse> t;
  std::unordered_map<uint64_t, uint64_t> want;
  for (int step = 0; step < 60000; ++step) {
    uint64_t key = rng() % 3000;
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2:
        t[key] = step;
        want[key] = step;
        break;
      case 3:
        ASSERT_EQ(t.erase(key), want.erase(key)) << key;
        break;
      case 4:
        t[key] += 1;  // lookup or insert of a zero, then an update
        want[key] += 1;
        break;
      default:
        if (step % 500 == 0) {
          // Erase every key with bit 0 set while iterating.
          for (auto it = t.begin(); it != t.end();) {
            if (it->first & 1) {
              want.erase(it->first);
              it = t.erase(it);
            } else {
              ++it;
            }
          }
        }
        break;
    }
    ASSERT_EQ(t.size(), want.size());
  }
  std::map<uint64_t, uint64_t> sorted(want.begin(), want.end());
  EXPECT_EQ(Contents(t), sorted);
  t.clear();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_TRUE(t.begin() == t.end());
  EXPECT_EQ(t.erase(5), 0u);
  t[5] = 6;
  EXPECT_EQ(Contents(t), (std::map<uint64_t, uint64_t>{{5, 6}}));
}

}  // namespace
