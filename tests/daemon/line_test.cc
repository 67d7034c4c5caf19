/*
 * Exercises the bounded text builder: LineIn starts an empty NUL-ended line in the caller's
 * buffer, each later call appends a piece or as much of it as fits, and the tests compare the
 * text, the count n and LineFull.
 */
#include "log/line.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

TEST(Line, NumbersInEachForm) {
  struct Case {
    void (*put)(Line*);
    std::string want;
  };
  // LONG_MIN has no positive counterpart in a long, so its digits cannot be had by negating it as
  // one. Octal puts a 0 before the digits even for zero: 00.
  const Case cases[] = {
      {[](Line* l) { LineDec(l, 0); }, "0"},
      {[](Line* l) { LineDec(l, -17); }, "-17"},
      {[](Line* l) { LineDec(l, LONG_MAX); }, "9223372036854775807"},
      {[](Line* l) { LineDec(l, LONG_MIN); }, "-9223372036854775808"},
      {[](Line* l) { LineHex(l, 0); }, "0x0"},
      {[](Line* l) { LineHex(l, 0xabc); }, "0xabc"},
      {[](Line* l) { LineHex(l, UINT64_MAX); }, "0xffffffffffffffff"},
      {[](Line* l) { LineOct(l, 0); }, "00"},
      {[](Line* l) { LineOct(l, 0755); }, "0755"},
      {[](Line* l) { LineDigits(l, 0x1f, 16); }, "1f"},
      {[](Line* l) { LineDigits(l, 5, 2); }, "101"},
      {[](Line* l) { LineDigits(l, UINT64_MAX, 2); }, std::string(64, '1')},
  };
  for (const Case& c : cases) {
    char buf[100];
    Line l = LineIn(buf, sizeof(buf));
    c.put(&l);
    EXPECT_EQ(std::string(buf), c.want);
    EXPECT_EQ(l.n, c.want.size());
  }
}

TEST(Line, PiecesFollowEachOther) {
  char buf[64];
  Line l = LineIn(buf, sizeof(buf));
  EXPECT_STREQ(buf, "");
  LineStr(&l, "read(");
  LineDec(&l, 3);
  LinePut(&l, ", xyz", 2);
  LineHex(&l, 0x10);
  LineStr(&l, "");
  EXPECT_STREQ(buf, "read(3, 0x10");
  EXPECT_FALSE(LineFull(&l));
}

// What does not fit is dropped, a number or prefix cut anywhere alike: the
// line is always the first size - 1 bytes of all that was put, NUL ended.
TEST(Line, KeepsTheFirstBytesThatFit) {
  const std::string all = "abcdef-12345678900x00x1ffoo";
  // The 27 bytes of all need size 28 with the NUL: size 10 keeps abcdef-12, and 29 is the first
  // size that leaves room.
  for (size_t size = 1; size <= all.size() + 2; ++size) {
    std::string buf(size + 1, '#');  // one guard byte past the line's buffer
    Line l = LineIn(&buf[0], size);
    LineStr(&l, "abcdef");
    LineDec(&l, -1234567890);
    LineHex(&l, 0);
    LineHex(&l, 0x1f);
    LinePut(&l, "foobar", 3);
    std::string want = all.substr(0, size - 1);
    EXPECT_EQ(std::string(buf.c_str()), want) << size;
    EXPECT_EQ(l.n, want.size()) << size;
    // A line filled exactly counts as full though nothing was dropped, as at size 28.
    EXPECT_EQ(LineFull(&l), want.size() == size - 1) << size;
    EXPECT_EQ(buf[size], '#') << size;
  }
}

}  // namespace
