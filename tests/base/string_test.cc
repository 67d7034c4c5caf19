// The memory and string functions against the C library's, over every
// offset and length up to a few words (the word loops' edges), overlapping
// moves both ways, and the sign of a comparison of high bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/libc.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(Memory, CopyMoveAndSetOverOffsetsAndLengths) {
  for (size_t off = 0; off < 16; ++off) {
    for (size_t len = 0; len < 80; ++len) {
      SCOPED_TRACE(std::to_string(off) + " " + std::to_string(len));
      std::vector<unsigned char> src(128), a(128, 0xEE), b(128, 0xEE);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 13 + 1);
      EXPECT_EQ(base_memcpy(a.data() + off, src.data(), len), a.data() + off);
      memcpy(b.data() + off, src.data(), len);
      EXPECT_EQ(a, b);
      EXPECT_EQ(base_memset(a.data() + off, 0x5A, len), a.data() + off);
      memset(b.data() + off, 0x5A, len);
      EXPECT_EQ(a, b);
      // Overlapping moves, forward and backward by up to nine bytes.
      for (int shift = -9; shift <= 9; ++shift) {
        std::vector<unsigned char> x = src, y = src;
        size_t from = 20 + off, to = static_cast<size_t>(static_cast<long>(from) + shift);
        EXPECT_EQ(base_memmove(x.data() + to, x.data() + from, len), x.data() + to);
        memmove(y.data() + to, y.data() + from, len);
        EXPECT_EQ(x, y) << shift;
      }
    }
  }
}

TEST(Memory, CompareAndFindOverOffsetsAndLengths) {
  for (size_t len = 0; len < 40; ++len) {
    for (size_t diff = 0; diff <= len; ++diff) {
      std::vector<unsigned char> a(len + 1, 7), b(len + 1, 7);
      if (diff < len) b[diff] = 0xF0;  // high bytes compare as unsigned
      SCOPED_TRACE(std::to_string(len) + " " + std::to_string(diff));
      EXPECT_EQ(Sign(base_memcmp(a.data(), b.data(), len)), Sign(memcmp(a.data(), b.data(), len)));
      EXPECT_EQ(Sign(base_memcmp(b.data(), a.data(), len)), Sign(memcmp(b.data(), a.data(), len)));
      EXPECT_EQ(base_memchr(b.data(), 0xF0, len), memchr(b.data(), 0xF0, len));
      EXPECT_EQ(base_memchr(b.data(), 0x1F0, len), memchr(b.data(), 0x1F0, len));  // as a byte
    }
  }
}

TEST(String, FunctionsMatchTheCLibrary) {
  const char* strings[] = {"", "a", "abc", "abd", "ab", "hello world", "/run/dropmoat.sock",
                           "\xff\x80", "a:b:c", "abcabcabd"};
  for (const char* s : strings) {
    SCOPED_TRACE(s);
    EXPECT_EQ(base_strlen(s), strlen(s));
    for (size_t max : {0ul, 1ul, 3ul, 100ul}) EXPECT_EQ(base_strnlen(s, max), strnlen(s, max));
    for (int c : {int{'a'}, int{'b'}, int{':'}, 0, 0xff, int{'z'}}) {
      EXPECT_EQ(base_strchr(s, c), strchr(s, c)) << c;
      EXPECT_EQ(base_strrchr(s, c), strrchr(s, c)) << c;
    }
    for (const char* t : strings) {
      EXPECT_EQ(Sign(base_strcmp(s, t)), Sign(strcmp(s, t))) << t;
      for (size_t n : {0ul, 1ul, 2ul, 3ul, 50ul}) {
        EXPECT_EQ(Sign(base_strncmp(s, t, n)), Sign(strncmp(s, t, n))) << t << n;
      }
      EXPECT_EQ(base_strstr(s, t), strstr(s, t)) << t;
    }
    for (size_t n : {0ul, 1ul, 3ul, 20ul}) {
      char a[24], b[24];
      memset(a, 'x', sizeof(a));
      memset(b, 'x', sizeof(b));
      EXPECT_EQ(base_strncpy(a, s, n), a);
      strncpy(b, s, n);
      EXPECT_EQ(memcmp(a, b, sizeof(a)), 0) << n;
    }
    char a[24];
    EXPECT_EQ(base_strcpy(a, s), a);
    EXPECT_STREQ(a, s);
  }
  EXPECT_EQ(base_strstr("abcabcabd", "abcabd"), strstr("abcabcabd", "abcabd"));
}

TEST(Getenv, FindsExactNamesOnly) {
  char a[] = "PATH=/bin", b[] = "PAT=x", c[] = "EMPTY=", d[] = "NOEQUALS";
  char* env[] = {a, b, c, d, nullptr};
  char** saved = base_environ;
  base_environ = env;
  EXPECT_STREQ(base_getenv("PATH"), "/bin");
  EXPECT_STREQ(base_getenv("PAT"), "x");
  EXPECT_STREQ(base_getenv("EMPTY"), "");
  EXPECT_EQ(base_getenv("PA"), nullptr);
  EXPECT_EQ(base_getenv("NOEQUALS"), nullptr);
  EXPECT_EQ(base_getenv("PATH=/bin"), nullptr);
  EXPECT_EQ(base_getenv(""), nullptr);
  base_environ = nullptr;
  EXPECT_EQ(base_getenv("PATH"), nullptr);
  base_environ = saved;
}

}  // namespace
