// A table of calls and what each host's kernel must be asked for them:
// the number (macOS's with its class bits) and the first arguments. A
// pointer argument the call makes itself is written kAny.
#pragma once

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sys/fake_raw.h"

constexpr long kAny = 0x7eadbeef;

struct HostWant {
  long number;              // -1: no call is made
  std::vector<long> args;   // the first arguments, kAny for any value
};

struct CallCase {
  const char* name;
  std::function<long()> call;
  HostWant want[5];         // Linux, FreeBSD, NetBSD, OpenBSD, macOS (kAllHosts)
  long result = 0;          // what the call returns, on every host
};

inline void CheckCalls(const std::vector<CallCase>& cases) {
  for (const CallCase& c : cases) {
    for (int h = 0; h < 5; ++h) {
      SCOPED_TRACE(testing::Message() << c.name << " on " << HostName(kAllHosts[h]));
      PlayHost(kAllHosts[h]);
      long rc = c.call();
      const HostWant& w = c.want[h];
      if (w.number < 0) {
        EXPECT_TRUE(g_kernel.calls.empty());
        EXPECT_LT(rc, 0);
        continue;
      }
      EXPECT_EQ(rc, c.result);
      ASSERT_FALSE(g_kernel.calls.empty());
      const FakeCall& got = g_kernel.calls.front();
      EXPECT_EQ(got.number, w.number);
      for (size_t i = 0; i < w.args.size() && i < 7; ++i) {
        if (w.args[i] != kAny) {
          EXPECT_EQ(got.a[i], w.args[i]) << "argument " << i + 1;
        }
      }
    }
  }
}

// macOS's number of a BSD call.
constexpr long Mac(long n) { return 0x2000000 + n; }
