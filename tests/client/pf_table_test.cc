// Lines of "pfctl -T show" against the entry an unban asks for: only the
// same address with the same prefix is the entry.
#include "client/pf_table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

struct Case {
  const char* line;
  const char* addr;
  unsigned prefix;
  bool is_entry;
};

TEST(PfLineIsEntry, MatchesOnlyTheSameEntry) {
  const Case cases[] = {
      {"   198.18.0.1", "198.18.0.1", 32, true},
      {"198.18.0.1", "198.18.0.1", 32, true},
      {"   198.18.0.1   ", "198.18.0.1", 32, true},
      {"   198.18.0.10", "198.18.0.1", 32, false},
      {"   198.18.0.1/32", "198.18.0.1", 32, true},
      // A network holds the address, but is not its entry; the other way round too.
      {"   198.51.100.0/24", "198.51.100.7", 32, false},
      {"   198.51.100.0/24", "198.51.100.0", 32, false},
      {"   198.51.100.7", "198.51.100.0", 24, false},
      {"   198.51.100.0/24", "198.51.100.0", 24, true},
      {"   198.51.100.0/25", "198.51.100.0", 24, false},
      {" ! 198.18.0.1", "198.18.0.1", 32, false},
      {"   !198.18.0.1", "198.18.0.1", 32, false},
      {"   2001:db8::9", "2001:db8::9", 128, true},
      {"   2001:DB8:0::9", "2001:db8::9", 128, true},
      {"   2001:db8:7::/48", "2001:db8:7::", 48, true},
      {"   2001:db8:7::/48", "2001:db8:7::1", 128, false},
      {"   198.18.0.1", "::ffff:198.18.0.1", 128, false},
      {"", "198.18.0.1", 32, false},
      {"   198.18.0.1/", "198.18.0.1", 32, false},
      {"   198.18.0.1/33", "198.18.0.1", 32, false},
      {"   198.18.0.1/-1", "198.18.0.1", 32, false},
      {"   198.18.0.1 junk", "198.18.0.1", 32, false},
      {"   No ALTQ support in kernel", "198.18.0.1", 32, false},
  };
  for (const Case& c : cases) {
    unsigned char addr[16];
    bool v6 = strchr(c.addr, ':') != nullptr;
    ASSERT_EQ(1, inet_pton(v6 ? AF_INET6 : AF_INET, c.addr, addr)) << c.addr;
    EXPECT_EQ(c.is_entry, PfLineIsEntry(c.line, addr, v6 ? 16 : 4, c.prefix))
        << "'" << c.line << "' for " << c.addr << "/" << c.prefix;
  }
}

}  // namespace
