#include "client/dotted_quad.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Row {
  const char* text;
  bool ok;
  uint32_t ip;
};

const Row kRows[] = {
    // The one accepted form.
    {"1.2.3.4", true, 0x01020304},
    {"0.0.0.0", true, 0},
    {"255.255.255.255", true, 0xffffffff},
    {"198.18.0.1", true, 0xc6120001},
    // Leading zeros are decimal, not octal.
    {"010.001.000.099", true, 0x0a010063},
    {"1.2.3.0000000004", true, 0x01020304},
    // Too many or too few parts: the loose reader's surprises.
    {"1.2.3.4.5", false, 0},
    {"1.2.3", false, 0},
    {"1.2", false, 0},
    {"1", false, 0},
    {"16909060", false, 0},
    // Parts out of range.
    {"256.1.1.1", false, 0},
    {"1.2.3.256", false, 0},
    {"1.2.3.4294967297", false, 0},
    // Empty parts and stray text.
    {"", false, 0},
    {"1..3.4", false, 0},
    {".1.2.3", false, 0},
    {"1.2.3.", false, 0},
    {"1.2.3.4.", false, 0},
    {" 1.2.3.4", false, 0},
    {"1.2.3.4 ", false, 0},
    {"+1.2.3.4", false, 0},
    {"1.2.3.-4", false, 0},
    {"0x1.2.3.4", false, 0},
    {"1.2.3.4/8", false, 0},
    {"1.2.3.4\n", false, 0},
};

TEST(ParseDottedQuad, AcceptsOnlyFourDecimalPartsUpTo255) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string("\"") + row.text + "\"");
    uint32_t ip = 0xdeadbeef;
    EXPECT_EQ(row.ok, ParseDottedQuad(row.text, &ip));
    EXPECT_EQ(row.ok ? row.ip : 0xdeadbeef, ip);
  }
}

}  // namespace
