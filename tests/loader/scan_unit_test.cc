// The header scan: decoding of printf statements, where statements may
// stand, and the order in which candidates are tried.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "loader/hosted_syscall.h"
#include "loader/scan.h"
#include "loader/sys.h"
#include "tests/loader/hosted_fixture.h"

namespace {

struct DecodeCase {
  std::string text;  // after the opening quote
  std::string out;
  size_t consumed;
};

TEST(DecodeStatement, Escapes) {
  const std::string pad = "ZZZZ";  // so the last three bytes don't matter
  const DecodeCase cases[] = {
      {"\\0'", std::string(1, '\0'), 3},
      {"\\12'", "\n", 4},
      {"\\101'", "A", 5},
      {"\\510'", "H", 5},  // 0510 = 328, modulo 256 = 0x48
      {"\\1234'", "S4", 6},
      {"\\9'", "\\9", 3},
      {"\\'", "\\", 2},  // a backslash before the quote stands for itself
      {"\\\\101'", "\\A", 6},
      {"\\0000'", std::string(1, '\0') + "0", 6},
      {"\\777'", "\xff", 5},
      {"\\18'", "\001" "8", 4},
      {"ELF>w@ '", "ELF>w@ ", 8},
      {"'", "", 1},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string in = c.text + pad;
    char out[64];
    const char* next;
    size_t n = DecodeStatement(in.data(), in.data() + in.size(), out, &next);
    EXPECT_EQ(std::string(out, n), c.out);
    EXPECT_EQ((size_t)(next - in.data()), c.consumed);
  }
}

// Decoding stops while fewer than 4 bytes are left, even inside an escape.
TEST(DecodeStatement, StopsThreeBytesBeforeTheEnd) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"abcdefg", "abcd"},
      {"abc", ""},
      {"a\\101", "aA"},
      {"\\101", "A"},  // the escape starts with 4 bytes left
      {"x\\10", "x"},  // the escape starts with 3 bytes left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char out[16];
    const char* next;
    size_t n = DecodeStatement(c.in.data(), c.in.data() + c.in.size(), out, &next);
    EXPECT_EQ(std::string(out, n), c.out);
  }
}

TEST(DecodeStatement, StopsAfter8192Bytes) {
  std::string in(9000, 'q');
  std::string out(9000, '\0');
  const char* next;
  EXPECT_EQ(DecodeStatement(in.data(), in.data() + in.size(), out.data(), &next), 8192u);
  EXPECT_EQ(next, in.data() + 8192);
}

TEST(IsZavImage, ThreeMagics) {
  EXPECT_TRUE(IsZavImage("MZqFpD='...."));
  EXPECT_TRUE(IsZavImage("pqwhnx='...."));
  EXPECT_TRUE(IsZavImage("ZAVDBG='...."));
  EXPECT_FALSE(IsZavImage("MZqFpD=\"...."));
  EXPECT_FALSE(IsZavImage("\177ELF\2\1\1\0"));
}

std::string Image(const std::string& script) {
  return "MZqFpD='\n\n' <<'x'\n" + script;
}

// The program of the images below: headers at 0x3000, one segment in the
// arena.
struct ImageTest : testing::Test {
  void SetUp() override {
    ResetFake(kHostLinux);
    g_fake.map_ok = true;
    phdrs_ = {Load(kPfR | kPfX, 0, arena_.base, 0x100, 0x100)};
  }
  std::string Header(uint16_t machine) {
    std::string h = ElfHeader(kEtExec, arena_.base + 0x10, 1, 0x3000);
    h[18] = (char)machine;
    return h;
  }
  std::string WithTable(std::string image) {
    image.resize(0x3000, '\0');
    image.append((const char*)phdrs_.data(), phdrs_.size() * sizeof(ElfPhdr));
    return image;
  }
  Arena arena_;
  std::vector<ElfPhdr> phdrs_;
};

TEST_F(ImageTest, SkipsTheAarch64StatementForTheX86One) {
  std::string img = WithTable(Image(Statement(Header(183)) + Statement(Header(62))));
  HostedOutcome o = HostedScan(img, 4096);
  ASSERT_EQ(o.how, HostedOutcome::kEntered) << o.message << g_fake.err;
  EXPECT_EQ(o.enter.entry, arena_.base + 0x10);
  // Only the accepted one read its table, then the byte its segments end on.
  EXPECT_EQ(CallsOf(FakeSys::kPread).size(), 2u);
}

TEST_F(ImageTest, OnlyAarch64IsReported) {
  std::string img = WithTable(Image(Statement(Header(183))));
  HostedOutcome o = HostedScan(img, 4096);
  EXPECT_EQ(o.how, HostedOutcome::kReturned);
  EXPECT_EQ(o.message, "couldn't find ELF header with x86-64 machine type");
}

TEST_F(ImageTest, StatementsOfMixedEscapesAndPlainBytes) {
  // The shipped image's own way of writing: short escapes, plain letters,
  // and 0510 for 0x48.
  std::string h = Header(62);
  std::string text;
  for (size_t i = 0; i < h.size(); ++i) {
    unsigned char c = (unsigned char)h[i];
    if (c == 'E' || c == 'L' || c == 'F' || c == '>') {
      text += (char)c;
    } else if (c == 0x48) {
      text += "\\510";
    } else {
      char esc[8];
      snprintf(esc, sizeof(esc), "\\%o", c);
      text += esc;
    }
  }
  // Escapes of fewer than three digits followed by another escape are
  // unambiguous, so this decodes back to the header.
  std::string img = WithTable(Image("printf '" + text + "' >&7\n"));
  HostedOutcome o = HostedScan(img, 4096);
  ASSERT_EQ(o.how, HostedOutcome::kEntered) << o.message << g_fake.err;
}

TEST_F(ImageTest, ShortStatementIsSkippedButStaysInTheBuffer) {
  // "\177ELF\1" decodes to 5 bytes: no candidate, yet the final check sees
  // them at the buffer's start.
  std::string img = WithTable(Image("printf '\\177ELF\\1' >&7\n"));
  HostedOutcome o = HostedScan(img, 4096);
  EXPECT_EQ(o.how, HostedOutcome::kReturned);
  EXPECT_EQ(o.message, "32-bit ELF isn't supported");
  EXPECT_TRUE(CallsOf(FakeSys::kPread).empty());
}

TEST_F(ImageTest, NoStatementLeavesTheMagic) {
  HostedOutcome o = HostedScan(WithTable(Image("echo hi\nprintf 'x\n")), 4096);
  EXPECT_EQ(o.message, "didn't embed ELF magic");
}

TEST_F(ImageTest, ByteAfterAClosingQuoteStartsNoStatement) {
  // The closing quote of a short statement is directly followed by a good
  // one, whose "p" the scan steps over: nothing is started, and the last
  // check sees the "x" over the magic.
  std::string img = WithTable(Image("printf 'x'" + Statement(Header(62))));
  HostedOutcome o = HostedScan(img, 4096);
  EXPECT_EQ(o.how, HostedOutcome::kReturned);
  EXPECT_EQ(o.message, "didn't embed ELF magic");
}

TEST_F(ImageTest, FatalRejectionEndsTheScan) {
  std::string bad = Header(62);
  bad[54] = 32;  // e_phentsize
  std::string img = WithTable(Image(Statement(bad) + Statement(Header(62))));
  HostedOutcome o = HostedScan(img, 4096);
  ASSERT_EQ(o.how, HostedOutcome::kExited);
  EXPECT_EQ(g_fake.err, "zav error: /fake/prog: e_phentsize is wrong\n");
}

// Only the first 8192 bytes are scanned: a statement that runs past them
// is cut 3 bytes before the limit.
TEST_F(ImageTest, StatementsNearThe8192ByteLimit) {
  std::string st = Statement(Header(62));  // 8 + 256 + 6 bytes
  size_t quote = st.size() - 6;             // offset of the closing quote
  {
    // Closing quote at 8188: decoded whole, tried, started.
    std::string img = Image("");
    img.resize(8188 - quote, '#');
    img += st;
    HostedOutcome o = HostedScan(WithTable(img), 4096);
    EXPECT_EQ(o.how, HostedOutcome::kEntered) << o.message << g_fake.err;
  }
  {
    // The last escape (one byte of e_shstrndx) starts at 8189, among the
    // last 3 bytes: 63 bytes are decoded, too few to try; the last check
    // sees them plus one byte of the script, and e_shstrndx is not read,
    // so it starts.
    ResetFake(kHostLinux);
    g_fake.map_ok = true;
    std::string img = Image("");
    img.resize(8193 - quote, '#');
    img += st;
    HostedOutcome o = HostedScan(WithTable(img), 4096);
    EXPECT_EQ(o.how, HostedOutcome::kEntered) << o.message << g_fake.err;
  }
  {
    // Cut in the middle of the header (e_phentsize not reached): no try,
    // and the final check sees the magic line's bytes as e_phentsize.
    ResetFake(kHostLinux);
    std::string img = Image("");
    img.resize(8192 - 8 - 4 * 50, '#');
    img += st;
    HostedOutcome o = HostedScan(WithTable(img), 4096);
    ASSERT_EQ(o.how, HostedOutcome::kExited);
    EXPECT_EQ(g_fake.err, "zav error: /fake/prog: e_phentsize is wrong\n");
  }
}

}  // namespace
