#include "log/format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string F(const char* fmt, ...) {
  char buf[8000];
  va_list va;
  va_start(va, fmt);
  int n = FormatV(buf, sizeof(buf), fmt, va);
  va_end(va);
  EXPECT_EQ(buf[n], '\0');
  return std::string(buf, n);
}

TEST(Format, Directives) {
  EXPECT_EQ(F("%s|%s", "abc", ""), "abc|");
  EXPECT_EQ(F("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(F("%d %d %d", 0, -17, INT_MIN), "0 -17 -2147483648");
  EXPECT_EQ(F("%ld %ld", 4096L, LONG_MIN), "4096 -9223372036854775808");
  EXPECT_EQ(F("%o %o %o %o", 0777u, 0660u, 0u, 4294967295u), "777 660 0 37777777777");
  EXPECT_EQ(F("%hhu %hhu %hhu", 255u, 256u, 0x1234u), "255 0 52");
  EXPECT_EQ(F("%x %x %x %x", 0u, 0xABCu, 0xFFFFu, 4294967295u), "0 abc ffff ffffffff");
  EXPECT_EQ(F("100%% %q %"), "100% %q %");
  EXPECT_EQ(F("%s %s:%d] deleted %s\n", "T", "daemon/main.cc", 42, "/run/x"),
            "T daemon/main.cc:42] deleted /run/x\n");
}

TEST(Format, QuotedText) {
  struct Row { const char* in; const char* want; } rows[] = {
      {"", "\"\""},
      {"/var/run/dropmoat.pid", "\"/var/run/dropmoat.pid\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {"\x1b[31m", "\"\\033[31m\""},
      {"\x01\x7f", "\"\\001\\177\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff\xc3", "\"\\377\\303\""},             // not UTF-8, cut sequence
      {"\xc0\xaf", "\"\\300\\257\""},             // overlong '/'
      {"\xed\xa0\x80", "\"\\355\\240\\200\""},     // surrogate
      {"\xf4\x90\x80\x80", "\"\\364\\220\\200\\200\""},  // above U+10FFFF
      {"\xc2\x9b", "\"\\302\\233\""},             // C1 control (CSI)
      {"\xc2\xa0", "\"\xc2\xa0\""},               // first printable after C1
  };
  for (const Row& r : rows) EXPECT_EQ(F("%#s", r.in), r.want) << r.in;
}

std::string Big(size_t n, char c) { return std::string(n, c); }

TEST(Format, CutsLongOutput) {
  std::string fits = Big(7999, 'a');
  EXPECT_EQ(F("%s", fits.c_str()), fits);
  EXPECT_EQ(F("%s\n", Big(7998, 'a').c_str()), Big(7998, 'a') + "\n");

  std::string cut = F("%s", Big(9000, 'a').c_str());
  EXPECT_EQ(cut, Big(7996, 'a') + "...");
  std::string cutnl = F("%s\n", Big(9000, 'a').c_str());
  EXPECT_EQ(cutnl, Big(7995, 'a') + "...\n");
  // The newline is kept only when the format ends with one.
  EXPECT_EQ(F("%s", (Big(9000, 'a') + "\n").c_str()), Big(7996, 'a') + "...");
}

TEST(Format, CutInsideAMultiByteCharacterLeavesOnlyDots) {
  // Without a newline the kept part is 7996 bytes. Put a 3-byte character
  // at offsets 7995..7997: two of its bytes would survive the cut.
  std::string s = Big(7995, 'a') + "\xe2\x82\xac" + Big(100, 'b');
  EXPECT_EQ(F("%s", s.c_str()), Big(7995, 'a') + "." + "...");
  // A 4-byte character whose lead byte is the last kept byte.
  s = Big(7995, 'a') + "\xf0\x9f\x98\x80" + Big(100, 'b');
  EXPECT_EQ(F("%s", s.c_str()), Big(7995, 'a') + "." + "...");
  s = Big(7993, 'a') + "\xf0\x9f\x98\x80" + Big(100, 'b');
  EXPECT_EQ(F("%s\n", s.c_str()), Big(7993, 'a') + ".." + "...\n");
  // A character that ends right at the cut stays whole.
  s = Big(7993, 'a') + "\xe2\x82\xac" + Big(100, 'b');
  EXPECT_EQ(F("%s", s.c_str()), Big(7993, 'a') + "\xe2\x82\xac" + "...");
}

}  // namespace
