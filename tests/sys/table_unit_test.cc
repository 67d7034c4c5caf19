// What the calls assume of every host's table: the numbers in the order of
// SysCallId (HostNumber reads them by index), no name twice (the dump's
// lines are looked up by it), and flag rows of single bits.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sys/table.h"
#include "tests/sys/fake_raw.h"

namespace {

TEST(SysTables, NumbersInCallOrderAndNamesOnce) {
  for (SysHost host : kAllHosts) {
    const SysTable& t = TableOf(host);
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.host, host);
    ASSERT_EQ(t.number_count, kSysCallCount);
    std::set<std::string> names;
    for (int i = 0; i < t.number_count; ++i) {
      EXPECT_EQ(t.numbers[i].id, i) << t.numbers[i].name;
      EXPECT_TRUE(names.insert(t.numbers[i].name).second) << t.numbers[i].name;
    }
    const SysValues* all[] = {&t.errnos,     &t.signals,   &t.open_flags, &t.at_flags,
                              &t.fcntl_cmds, &t.msg_flags, &t.sa_flags,   &t.map_flags,
                              &t.families,   &t.sock_flags, &t.socket_options, &t.clocks,
                              &t.constants};
    for (const SysValues* v : all) {
      for (int i = 0; i < v->count; ++i) {
        EXPECT_TRUE(names.insert(v->rows[i].name).second) << v->rows[i].name;
      }
    }
  }
}

TEST(SysTables, FlagRowsAreSingleBits) {
  for (SysHost host : kAllHosts) {
    const SysTable& t = TableOf(host);
    SCOPED_TRACE(t.name);
    const SysValues* bits[] = {&t.open_flags, &t.at_flags, &t.msg_flags,
                               &t.sa_flags,   &t.map_flags, &t.sock_flags};
    for (const SysValues* v : bits) {
      for (int i = 0; i < v->count; ++i) {
        long c = v->rows[i].contract, h = v->rows[i].host;
        EXPECT_EQ(c & (c - 1), 0) << v->rows[i].name;
        if (h != -1) {
          EXPECT_EQ(h & (h - 1), 0) << v->rows[i].name;
        }
      }
    }
  }
}

}  // namespace
