// malloc, calloc, realloc and free under a randomized load with a checker:
// every live block is where nothing else is, aligned, holds all it was
// asked for, and keeps its bytes across realloc; sizes from one byte to
// several megabytes, the size classes' edges, and big buffers grown step
// by step as the daemon grows its sorted arrays.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "base/libc.h"

namespace {

struct Live {
  size_t size;
  uint8_t seed;
  size_t index;  // in Checker::order_
};

// Each block is filled from its seed so that a lost or overwritten byte shows.
void Fill(uint8_t* p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
}

bool Holds(const uint8_t* p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != static_cast<uint8_t>(seed + i * 7)) return false;
  }
  return true;
}

class Checker {
 public:
  void Add(void* p, size_t n, uint8_t seed) {
    ASSERT_NE(p, nullptr) << n;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // The next block must start at or after this one's end, the one before
    // end at or before its start (a zero-byte block still takes one byte).
    auto next = live_.lower_bound(a);
    if (next != live_.end()) {
      ASSERT_GE(next->first, a + (n ? n : 1)) << "overlap after";
    }
    if (next != live_.begin()) {
      auto prev = std::prev(next);
      ASSERT_LE(prev->first + (prev->second.size ? prev->second.size : 1), a) << "overlap before";
    }
    live_[a] = {n, seed, order_.size()};
    order_.push_back(a);
    Fill(static_cast<uint8_t*>(p), n, seed);
  }
  Live Remove(void* p) {
    auto it = live_.find(reinterpret_cast<uintptr_t>(p));
    EXPECT_NE(it, live_.end());
    Live l = it->second;
    EXPECT_TRUE(Holds(static_cast<uint8_t*>(p), l.size, l.seed)) << "changed while live";
    live_.erase(it);
    order_[l.index] = order_.back();
    if (l.index + 1 < order_.size()) live_[order_[l.index]].index = l.index;
    order_.pop_back();
    return l;
  }
  size_t Count() const { return live_.size(); }
  void* At(size_t i) const { return reinterpret_cast<void*>(order_[i]); }

 private:
  std::map<uintptr_t, Live> live_;
  std::vector<uintptr_t> order_;  // the same blocks, for a pick by number
};

size_t RandomSize(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0: return rng() % 17;
    case 1:
    case 2: return rng() % 256;
    case 3: return rng() % 4096;
    case 4: return rng() % 70000;
    case 5: return 128 * 1024 - 32 + rng() % 64;  // the largest class's edge
    case 6: return rng() % (1 << 20);
    default: return static_cast<size_t>(16) << (rng() % 10);  // the classes' edges
  }
}

TEST(Malloc, RandomLoadKeepsEveryBlockApartAndIntact) {
  std::mt19937_64 rng(4242);
  Checker c;
  for (int step = 0; step < 20000; ++step) {
    uint8_t seed = static_cast<uint8_t>(rng());
    unsigned op = rng() % 10;
    if (c.Count() == 0 || op < 3) {
      size_t n = RandomSize(rng);
      c.Add(base_malloc(n), n, seed);
    } else if (op < 4) {
      size_t n = RandomSize(rng) / 4, count = rng() % 8 + 1;
      auto* p = static_cast<uint8_t*>(base_calloc(count, n));
      for (size_t i = 0; i < count * n; ++i) ASSERT_EQ(p[i], 0) << i;
      c.Add(p, count * n, seed);
    } else if (op < 8) {
      void* p = c.At(rng() % c.Count());
      c.Remove(p);
      base_free(p);
    } else {
      void* p = c.At(rng() % c.Count());
      Live old = c.Remove(p);
      // Grown (up to 4 MiB) two times in three, else shrunk.
      size_t n = rng() % 3 && old.size < (4u << 20) ? old.size + RandomSize(rng)
                                                     : RandomSize(rng) / 2 + 1;
      auto* q = static_cast<uint8_t*>(base_realloc(p, n));
      ASSERT_NE(q, nullptr) << old.size << " to " << n << ": " << strerror(errno);
      size_t kept = old.size < n ? old.size : n;
      ASSERT_TRUE(Holds(q, kept, old.seed)) << "realloc lost bytes, " << old.size << " to " << n;
      c.Add(q, n, seed);
    }
  }
  while (c.Count()) {
    void* p = c.At(0);
    c.Remove(p);
    base_free(p);
  }
}

TEST(Malloc, BigBufferGrownStepByStep) {
  // As a sorted array of 16-byte entries grows by one entry at a time.
  uint8_t* p = nullptr;
  size_t n = 0;
  for (int i = 0; i < 300000; ++i) {
    p = static_cast<uint8_t*>(base_realloc(p, n + 16));
    ASSERT_NE(p, nullptr);
    memset(p + n, static_cast<uint8_t>(i), 16);
    n += 16;
  }
  for (size_t i = 0; i < n; i += 16) ASSERT_EQ(p[i], static_cast<uint8_t>(i / 16)) << i;
  // And back down, keeping the front.
  p = static_cast<uint8_t*>(base_realloc(p, 100));
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(p[i], static_cast<uint8_t>(i / 16));
  base_free(p);
}

TEST(Malloc, EdgesOfTheInterface) {
  base_free(nullptr);
  void* p = base_realloc(nullptr, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(base_realloc(p, 0), nullptr);  // freed, as glibc does
  errno = 0;
  EXPECT_EQ(base_malloc(SIZE_MAX - 8), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  EXPECT_EQ(base_calloc(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  void* zero = base_malloc(0);
  EXPECT_NE(zero, nullptr);
  base_free(zero);
  // A freed small block is given out again rather than new memory.
  void* a = base_malloc(100);
  base_free(a);
  EXPECT_EQ(base_malloc(100), a);
  base_free(a);
}

TEST(Malloc, ManySmallBlocksSpanChunks) {
  std::vector<void*> blocks;
  Checker c;
  for (int i = 0; i < 100000; ++i) {
    size_t n = 8 + i % 40;
    void* p = base_malloc(n);
    c.Add(p, n, static_cast<uint8_t>(i));
    blocks.push_back(p);
  }
  for (void* p : blocks) {
    c.Remove(p);
    base_free(p);
  }
}

}  // namespace
