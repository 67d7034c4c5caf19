// strtol against the C library's: bases, prefixes, signs, white space,
// where it stops, overflow at both ends, and errno.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "base/libc.h"

namespace {

TEST(Strtol, MatchesTheCLibrary) {
  const char* inputs[] = {
      "0", "1", "-1", "+1", "42", "  42", "\t\n\v\f\r 42", "42abc", "abc", "", " ", "-", "+",
      "--1", "+-1", "0x", "0x1f", "0X1F", "0xg", "-0x10", "010", "08", "0b101", "z", "Z", "zz",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "99999999999999999999999", "-99999999999999999999999",
      "0x7fffffffffffffff", "0x8000000000000000", "-0x8000000000000000", "1 2", "12.5", "1e5",
      "00000000000000000000000000012", "0x0000000000000000000000000012",
      "777777777777777777777", "1777777777777777777777", "2000000000000000000000"};
  const int bases[] = {0, 2, 8, 10, 16, 36, 1, -1, 37};
  for (const char* s : inputs) {
    for (int base : bases) {
      SCOPED_TRACE(std::string("\"") + s + "\" base " + std::to_string(base));
      char* our_end = reinterpret_cast<char*>(1);
      char* their_end = reinterpret_cast<char*>(1);
      errno = 0;
      long ours = base_strtol(s, &our_end, base);
      int our_errno = errno;
      errno = 0;
      long theirs = strtol(s, &their_end, base);
      int their_errno = errno;
      EXPECT_EQ(ours, theirs);
      EXPECT_EQ(our_errno, their_errno);
      // Where a base it cannot read leaves the end, C does not say (glibc
      // leaves it as it was, ASan's strtol in front of glibc's sets it to s).
      if (base >= 0 && base != 1 && base <= 36) {
        EXPECT_EQ(our_end, their_end);
      }
    }
  }
}

TEST(Strtol, TakesANullEnd) {
  EXPECT_EQ(base_strtol("123", nullptr, 10), 123);
  EXPECT_EQ(base_strtol("x", nullptr, 10), 0);
}

}  // namespace
