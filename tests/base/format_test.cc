// snprintf and vsnprintf against the C library's, over the conversions the
// tree uses and their flags, widths, precisions, truncation and return
// value, and the exact digits of doubles.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "base/libc.h"

namespace {

// Both functions' text and return value for the same call.
struct Both {
  // Each string holds the whole 2048-byte buffer, not just the text, so callers go through c_str()
  // to get the text alone.
  std::string ours, theirs;
  int ours_n, theirs_n;
};

// Runs both functions on equal buffers with the same arguments. size is what the functions are
// told and must not exceed 2048, the real size of the buffers.
Both Format(size_t size, const char* format, ...) {
  char a[2048], b[2048];
  // The fill makes a stray write past the terminator visible. With size 0 nothing is written, and
  // the text then reads as 2048 '#' in both strings.
  memset(a, '#', sizeof(a));
  memset(b, '#', sizeof(b));
  va_list ap, aq;
  va_start(ap, format);
  // The first call uses up its va_list, so the second needs its own copy, taken before either
  // runs.
  va_copy(aq, ap);
  Both r;
  r.ours_n = base_vsnprintf(a, size, format, ap);
  r.theirs_n = vsnprintf(b, size, format, aq);
  va_end(aq);
  va_end(ap);
  // Everything the buffer holds, the bytes past the end included.
  r.ours.assign(a, sizeof(a));
  r.theirs.assign(b, sizeof(b));
  return r;
}

// Compares the return value, then the text up to its terminator for a readable failure, then the
// whole buffer, which also shows bytes written after the text.
#define EXPECT_SAME(size, ...)                                          \
  do {                                                                  \
    Both r = Format(size, __VA_ARGS__);                                 \
    EXPECT_EQ(r.ours_n, r.theirs_n) << #__VA_ARGS__;                    \
    EXPECT_EQ(std::string(r.ours.c_str()), r.theirs.c_str()) << #__VA_ARGS__; \
    EXPECT_EQ(r.ours, r.theirs) << #__VA_ARGS__ << " past the text";    \
  } while (0)

TEST(Snprintf, IntegersAsTheTreeWritesThem) {
  const long longs[] = {0, 1, -1, 7, 42, -42, 1000, 65535, INT32_MAX, INT32_MIN, INT64_MAX,
                        INT64_MIN, 1234567890123L};
  // The value 0 is the edge case for a zero precision: "%.0d" writes no digits, "%+.0d" only the
  // sign, and "%#.0o" still a single 0.
  const char* formats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%8.3d",
                           "%-8.3d|", "%.0d", "%+.0d", "%u", "%x", "%X", "%02x", "%#x", "%#X",
                           "%#o", "%o", "%04o", "%.0x", "%#.0o", "%#08x", "%hhd", "%hd", "%hhu",
                           "%hu", "%c"};
  for (long v : longs) {
    for (const char* f : formats) {
      SCOPED_TRACE(std::string(f) + " " + std::to_string(v));
      // The cast keeps the low 32 bits, so INT64_MAX is tested as -1 and 1234567890123 as
      // 1912276171. "%c" with 0 writes a null byte that ends the text early, though the return
      // value counts it.
      EXPECT_SAME(64, f, static_cast<int>(v));
    }
    const char* wide[] = {"%ld", "%lu", "%lld", "%llu", "%zu", "%zd", "%lx", "%jd", "%20ld",
                          "%-20ld|", "%020ld", "%+ld", "%#lx", "%lo"};
    for (const char* f : wide) {
      SCOPED_TRACE(std::string(f) + " " + std::to_string(v));
      // v goes in as a long, which suits these conversions where long, long long, size_t and
      // intmax_t are all 64 bits wide.
      EXPECT_SAME(64, f, v);
    }
  }
}

TEST(Snprintf, TheTreesOwnFormats) {
  EXPECT_SAME(64, "%s.%d.new", "/run/dropmoatd.pid", 4242);
  EXPECT_SAME(64, "%04o", 0660);
  EXPECT_SAME(64, ", bans last %lu s", 86400ul);
  EXPECT_SAME(64, ", %ld -W address%s", 1l, "");
  EXPECT_SAME(64, ", %ld -W address%s", 12l, "es");
  EXPECT_SAME(64, ".dropmoatd-%d.sock", 1);
  EXPECT_SAME(64, " (by pid %lu, %s)", 77ul, "uid 0");
  EXPECT_SAME(64, "nftables: %s", "Operation not permitted");
  EXPECT_SAME(64, "100%% of %s", "it");
}

TEST(Snprintf, StringsCharsAndPointers) {
  const char* strings[] = {"", "a", "hello", "a longer string of text"};
  const char* formats[] = {"%s", "%10s|", "%-10s|", "%.3s", "%.0s|", "%10.2s|", "%-10.2s|", "[%s]"};
  for (const char* s : strings) {
    for (const char* f : formats) {
      SCOPED_TRACE(std::string(f) + " " + s);
      EXPECT_SAME(64, f, s);
    }
  }
  EXPECT_SAME(64, "%.*s|", 3, "abcdef");
  // A negative precision counts as none, so the whole string is written; 3 in the call before
  // gives "abc|".
  EXPECT_SAME(64, "%.*s|", -1, "abcdef");
  EXPECT_SAME(64, "%*s|", 6, "ab");
  // A negative width means left alignment in its absolute value: "ab" and four spaces before the
  // bar.
  EXPECT_SAME(64, "%*s|", -6, "ab");
  EXPECT_SAME(64, "%*.*s|", 8, 2, "abcdef");
  // glibc writes "(null)" for a null string, but nothing when the precision is too short for all
  // six characters, hence the tests at 3 and 6.
  EXPECT_SAME(64, "%s", static_cast<const char*>(nullptr));
  EXPECT_SAME(64, "%.3s|", static_cast<const char*>(nullptr));
  EXPECT_SAME(64, "%.6s|", static_cast<const char*>(nullptr));
  EXPECT_SAME(64, "%c%c%c", 'a', 0x7f, '0');
  EXPECT_SAME(64, "%3c|%-3c|", 'x', 'y');
  EXPECT_SAME(64, "%p", static_cast<void*>(nullptr));
  EXPECT_SAME(64, "%10p|", static_cast<void*>(nullptr));
  int local = 0;
  // The address can change between runs, but both functions get the same one, so no expected text
  // is spelled out.
  EXPECT_SAME(64, "%p", static_cast<void*>(&local));
  EXPECT_SAME(64, "%20p|", static_cast<void*>(&local));
  EXPECT_SAME(64, "%-20p|", reinterpret_cast<void*>(0x1234));
  EXPECT_SAME(64, "%%|%5%|");
}

TEST(Snprintf, TruncatesAndCountsTheWholeText) {
  // "hello" needs 6 bytes with its terminator: size 5 cuts it to "hell", 6 just fits and 7 leaves
  // a byte over, while the return value stays 5 throughout.
  for (size_t size : {0ul, 1ul, 2ul, 5ul, 6ul, 7ul, 20ul}) {
    SCOPED_TRACE(size);
    EXPECT_SAME(size, "hello%s", "");
    EXPECT_SAME(size, "%d:%s", -12345, "abc");
    EXPECT_SAME(size, "%10s", "xy");
    EXPECT_SAME(size, "%.17g", 3.141592653589793);
  }
  // A null buffer with size 0 only counts.
  EXPECT_EQ(base_snprintf(nullptr, 0, "%s=%d", "abc", 12345), 9);
}

TEST(Snprintf, DoublesAsTheMetricsWriteThem) {
  // Ties such as 0.5, 1.5 and 2.5 round to even under "%.0f", giving 0, 2 and 2. Values such as
  // 99.99999 carry into a new digit: "%.3f" gives 100.000.
  const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, 0.1, 0.2, 0.3, 1e-5, 123456789.0,
                           1e15, 1e16, 1e17, 1e21, 1e22, 1e23, 9007199254740993.0,
                           1798735123.1234567, 1767225600.000001, 18446744073709551615.0,
                           DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 5e-324, 0.000123456, 99.99999,
                           999999.5, 9999995.0, 0.05, 0.25, 0.35};
  // No %#g: where rounding carries into a new digit (999999.5) glibc drops
  // the zeros that '#' should keep, and the tree never asks for it.
  const char* formats[] = {"%.17g", "%g", "%.0g", "%.1g", "%.3g", "%#.20g", "%e", "%.0e",
                           "%.3e", "%E", "%f", "%.0f", "%.1f", "%.3f", "%#.0f", "%12.3f|",
                           "%-12.3f|", "%012.3f", "%+g", "% g", "%G", "%.20g", "%.30f"};
  for (double v : values) {
    for (const char* f : formats) {
      SCOPED_TRACE(std::string(f) + " " + std::to_string(v));
      // DBL_MAX under "%.30f" takes 309 + 1 + 30 = 340 characters, so the full buffer is offered
      // to keep truncation out of this test.
      EXPECT_SAME(2048, f, v);
    }
  }
  for (double v : {INFINITY, -INFINITY, NAN, -NAN}) {
    // Zero padding does not apply to infinities and NaNs: "%08g" pads inf with five spaces.
    for (const char* f : {"%g", "%f", "%e", "%G", "%8.3f|", "%-8g|", "%08g", "%+g"}) {
      SCOPED_TRACE(f);
      EXPECT_SAME(64, f, v);
    }
  }
}

TEST(Snprintf, RandomDoublesHaveTheSameDigits) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, rather than a random number in a range, spread the values over all exponents,
    // subnormals included.
    uint64_t bits = rng();
    double v;
    memcpy(&v, &bits, sizeof(v));
    if (std::isnan(v)) continue;
    SCOPED_TRACE(bits);
    const char* f = i % 4 == 0 ? "%.17g" : i % 4 == 1 ? "%g" : i % 4 == 2 ? "%.10e" : "%.5f";
    Both r = Format(2048, f, v);
    // ASSERT stops at the first mismatch instead of reporting up to 20000 of them; the traced bits
    // are enough to rebuild the value.
    ASSERT_EQ(std::string(r.ours.c_str()), r.theirs.c_str()) << f;
    // Values about the size of the daemon's times and counters.
    double t = static_cast<double>(rng() % 4000000000u) + static_cast<double>(rng() % 1000000000u) / 1e9;
    Both s = Format(64, "%.17g", t);
    ASSERT_EQ(std::string(s.ours.c_str()), s.theirs.c_str());
  }
}

// No arguments follow these formats, so they must hold only conversions that take none. The C
// library's output at run time is the reference.
TEST(Snprintf, UnknownConversionsAsTheCLibraryWritesThem) {
  for (const char* f : {"a%yb", "%5yb", "%-k|"}) {
    SCOPED_TRACE(f);
    EXPECT_SAME(32, f);
  }
}

}  // namespace
