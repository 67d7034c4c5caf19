// Print, Pexit, StrCmp and the overlapping copy on the hosted build.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "tests/loader/hosted_syscall.h"
#include "loader/print.h"

namespace {

struct PexitCase {
  long result;
  const char* reason;
  const char* line;
};

TEST(Pexit, WritesOneLineAndExits127) {
  const PexitCase cases[] = {
      {-2, "open", "zav error: /tmp/x: open failed w/ errno 2\n"},
      {0, "too small", "zav error: /tmp/x: too small\n"},
      {-13, "prog mmap", "zav error: /tmp/x: prog mmap failed w/ errno 13\n"},
      // A positive result is shown negated, with its sign.
      {5, "read", "zav error: /tmp/x: read failed w/ errno -5\n"},
      // Only the low 32 bits count: this is -1, and 1 << 32 is no error.
      {0xffffffffL, "open", "zav error: /tmp/x: open failed w/ errno 1\n"},
      {1L << 32, "open", "zav error: /tmp/x: open\n"},
      {-2147483647L - 1, "x", "zav error: /tmp/x: x failed w/ errno 2147483648\n"},
  };
  for (const PexitCase& c : cases) {
    SCOPED_TRACE(c.line);
    ResetFake(32);
    try {
      Pexit(32, "/tmp/x", c.result, c.reason);
      FAIL() << "Pexit returned";
    } catch (const FakeExit& e) {
      EXPECT_EQ(e.status, 127);
    }
    EXPECT_EQ(g_fake.err, c.line);
    ASSERT_EQ(CallKinds(), (std::vector<FakeSys>{FakeSys::kWrite, FakeSys::kExit}));
  }
}

TEST(Print, ConcatenatesIntoOneWriteOf512BytesAtMost) {
  ResetFake(1);
  EXPECT_EQ(Print(1, 1, "ab", "", "cd\n", (const char*)0), 5);
  EXPECT_EQ(g_fake.out, "ab" "cd\n");

  ResetFake(1);
  std::string a(300, 'a'), b(300, 'b');
  EXPECT_EQ(Print(1, 2, a.c_str(), b.c_str(), "\n", (const char*)0), 512);
  ASSERT_EQ(g_fake.calls.size(), 1u);
  EXPECT_EQ(g_fake.err, a + std::string(212, 'b'));
}

TEST(StrCmp, ComparesUnsignedBytes) {
  EXPECT_EQ(StrCmp("-", "-"), 0);
  EXPECT_LT(StrCmp("", "-"), 0);
  EXPECT_GT(StrCmp("-h", "-"), 0);
  EXPECT_EQ(StrCmp("\xff", "\x01"), 0xff - 1);
  EXPECT_EQ(StrCmp("--help", "--helq"), 'p' - 'q');
}

TEST(MoveBytes, CopiesOverlappingAreasBothWays) {
  for (size_t n : {0, 1, 7, 8, 9, 23, 64}) {
    for (int shift : {-9, -8, -1, 1, 8, 13}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " shift=" << shift);
      std::vector<unsigned char> buf(128), want;
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = (unsigned char)i;
      want = buf;
      size_t src = 32, dst = 32 + shift;
      memmove(want.data() + dst, want.data() + src, n);
      MoveBytes(buf.data() + dst, buf.data() + src, n);
      EXPECT_EQ(buf, want);
    }
  }
}

}  // namespace
