// The TZif reader and the POSIX rule parser on small files and strings made
// here: every refusal has a row with the smallest input that reaches it, and
// each bound has a row on both sides (the last value taken, the first one
// refused), so a check that slips by one is seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/tz.h"

namespace {

struct TtInfo {
  int32_t off;
  uint8_t isdst;
  uint8_t abbr;
};

// A zone file's content before it is laid out. The counts written in the
// headers are the sizes of these vectors unless a row overrides one.
struct Spec {
  char version = '2';
  std::vector<int64_t> times;
  std::vector<uint8_t> types;
  std::vector<TtInfo> infos = {{3600, 0, 0}};
  std::string chars = std::string("AAA\0", 4);
  size_t leaps = 0;
  size_t isstd = 0;
  size_t isut = 0;
  std::string footer = "\nAAA-1\n";
  // Overrides of a header count, index as in the file (isut isstd leap time
  // type chars); -1 keeps the true count. Applied to the header the reader
  // uses: the first for version 1, the second otherwise.
  int64_t count[6] = {-1, -1, -1, -1, -1, -1};
  bool drop_second_header = false;
};

void Put32(std::string* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>(v >> s));
}

void Put64(std::string* out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v >> 32));
  Put32(out, static_cast<uint32_t>(v));
}

// One header and its data block, transition times of tsize bytes.
void Block(const Spec& s, size_t tsize, bool overridden, std::string* out) {
  out->append("TZif");
  out->push_back(s.version);
  out->append(15, '\0');
  size_t counts[6] = {s.isut, s.isstd, s.leaps, s.times.size(), s.infos.size(), s.chars.size()};
  for (int i = 0; i < 6; ++i) {
    Put32(out, overridden && s.count[i] >= 0 ? static_cast<uint32_t>(s.count[i])
                                            : static_cast<uint32_t>(counts[i]));
  }
  for (int64_t t : s.times) {
    if (tsize == 8) Put64(out, static_cast<uint64_t>(t));
    else Put32(out, static_cast<uint32_t>(t));
  }
  for (uint8_t t : s.types) out->push_back(static_cast<char>(t));
  for (const TtInfo& i : s.infos) {
    Put32(out, static_cast<uint32_t>(i.off));
    out->push_back(static_cast<char>(i.isdst));
    out->push_back(static_cast<char>(i.abbr));
  }
  out->append(s.chars);
  for (size_t i = 0; i < s.leaps; ++i) {
    if (tsize == 8) Put64(out, 100 + i);
    else Put32(out, static_cast<uint32_t>(100 + i));
    Put32(out, static_cast<uint32_t>(i + 1));
  }
  out->append(s.isstd, '\0');
  out->append(s.isut, '\0');
}

std::string Lay(const Spec& s) {
  std::string out;
  bool v1 = s.version == '\0';
  Block(s, 4, v1, &out);
  if (v1) return out;
  if (s.drop_second_header) return out;
  Block(s, 8, true, &out);
  out.append(s.footer);
  return out;
}

bool Parse(const std::string& file, TzZone* z) {
  return TzParseFile(reinterpret_cast<const unsigned char*>(file.data()), file.size(), z);
}

struct Row {
  const char* what;
  std::function<void(Spec*)> change;
  bool ok;
};

TEST(TzifReader, EveryRefusalAndItsBound) {
  auto times = [](size_t n) {
    std::vector<int64_t> t;
    for (size_t i = 0; i < n; ++i) t.push_back(static_cast<int64_t>(i) * 10);
    return t;
  };
  const Row rows[] = {
      {"the smallest version 2 file", [](Spec*) {}, true},
      {"version 1", [](Spec* s) { s->version = '\0'; }, true},
      {"version 3", [](Spec* s) { s->version = '3'; }, true},
      {"version '1' is no version", [](Spec* s) { s->version = '1'; }, false},
      {"version '4' is not known", [](Spec* s) { s->version = '4'; }, false},
      {"no type", [](Spec* s) { s->infos.clear(); }, false},
      {"no abbreviation character", [](Spec* s) { s->chars.clear(); }, false},
      {"isutcnt equal to typecnt", [](Spec* s) { s->isut = 1; }, true},
      {"isutcnt above typecnt", [](Spec* s) { s->isut = 2; }, false},
      {"isutcnt below typecnt",
       [](Spec* s) { s->infos.push_back({0, 0, 0}); s->isut = 1; }, false},
      {"isstdcnt equal to typecnt", [](Spec* s) { s->isstd = 1; }, true},
      {"isstdcnt above typecnt", [](Spec* s) { s->isstd = 2; }, false},
      {"isstdcnt below typecnt",
       [](Spec* s) { s->infos.push_back({0, 0, 0}); s->isstd = 1; }, false},
      {"leap seconds are stepped over", [](Spec* s) { s->leaps = 2; }, true},
      {"version 1 block a byte longer than the file",
       [](Spec* s) { s->version = '\0'; s->count[5] = 5; }, false},
      {"second header missing", [](Spec* s) { s->drop_second_header = true; }, false},
      {"second block a byte longer than the file", [](Spec* s) { s->count[5] = 12; }, false},
      {"second header with no type", [](Spec* s) { s->count[4] = 0; }, false},
      {"2000 transitions",
       [&](Spec* s) { s->times = times(2000); s->types.assign(2000, 0); }, true},
      {"2001 transitions",
       [&](Spec* s) { s->times = times(2001); s->types.assign(2001, 0); }, false},
      {"256 types", [](Spec* s) { s->infos.assign(256, {0, 0, 0}); }, true},
      {"257 types", [](Spec* s) { s->infos.assign(257, {0, 0, 0}); }, false},
      {"512 abbreviation characters", [](Spec* s) { s->chars.assign(512, '\0'); }, true},
      {"513 abbreviation characters", [](Spec* s) { s->chars.assign(513, '\0'); }, false},
      {"increasing transitions", [](Spec* s) { s->times = {-5, 7}; s->types = {0, 0}; }, true},
      {"a transition equal to the one before",
       [](Spec* s) { s->times = {7, 7}; s->types = {0, 0}; }, false},
      {"a transition before the one before",
       [](Spec* s) { s->times = {8, 7}; s->types = {0, 0}; }, false},
      {"the last type named",
       [](Spec* s) { s->infos.push_back({0, 0, 0}); s->times = {1}; s->types = {1}; }, true},
      {"a type index equal to typecnt", [](Spec* s) { s->times = {1}; s->types = {1}; }, false},
      {"offset -89999", [](Spec* s) { s->infos[0].off = -89999; }, true},
      {"offset -90000", [](Spec* s) { s->infos[0].off = -90000; }, false},
      {"offset 93599", [](Spec* s) { s->infos[0].off = 93599; }, true},
      {"offset 93600", [](Spec* s) { s->infos[0].off = 93600; }, false},
      {"offset -2^31", [](Spec* s) { s->infos[0].off = INT32_MIN; }, false},
      {"isdst 1", [](Spec* s) { s->infos[0].isdst = 1; }, true},
      {"isdst 2", [](Spec* s) { s->infos[0].isdst = 2; }, false},
      {"abbreviation at the last character", [](Spec* s) { s->infos[0].abbr = 3; }, true},
      {"abbreviation index equal to charcnt", [](Spec* s) { s->infos[0].abbr = 4; }, false},
      {"abbreviations not ending in NUL", [](Spec* s) { s->chars = "AAA"; }, false},
      {"empty footer rule", [](Spec* s) { s->footer = "\n\n"; }, true},
      {"no footer", [](Spec* s) { s->footer = ""; }, false},
      {"a footer of one newline", [](Spec* s) { s->footer = "\n"; }, false},
      {"footer not opened by a newline", [](Spec* s) { s->footer = "XAAA-1\n"; }, false},
      {"footer not closed by a newline", [](Spec* s) { s->footer = "\nAAA-1"; }, false},
      {"footer rule holding a NUL",
       [](Spec* s) { s->footer = std::string("\nAAA-1\0\n", 8); }, false},
      {"footer that is no rule", [](Spec* s) { s->footer = "\nAA-1\n"; }, false},
  };
  static TzZone z;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Spec s;
    row.change(&s);
    EXPECT_EQ(Parse(Lay(s), &z), row.ok);
  }
}

// The footer rule's length bound on its own: 63 characters are read, 64
// are not. Names of up to 15 characters and an offset make the length.
TEST(TzifReader, FooterRuleLengthBound) {
  static TzZone z;
  for (size_t len : {size_t{62}, size_t{63}, size_t{64}}) {
    SCOPED_TRACE(len);
    // "<" 13 ">" "-1" "<" 13 ">" = 32 characters; dates make up the rest.
    std::string rule = "<" + std::string(13, 'A') + ">-1<" + std::string(13, 'B') + ">";
    std::string dates = ",M3.2.0/2,M11.1.0/2";
    while (rule.size() + dates.size() < len) dates.insert(dates.size() - 1, "0");
    rule += dates;
    ASSERT_EQ(rule.size(), len);
    Spec s;
    s.footer = "\n" + rule + "\n";
    EXPECT_EQ(Parse(Lay(s), &z), len < 64);
  }
}

// Each byte cut off the end of a file with a footer, and a version 1 file
// cut inside its one block, is refused; the whole file is read.
TEST(TzifReader, EveryTruncationIsRefused) {
  static TzZone z;
  for (char version : {'\0', '2'}) {
    Spec s;
    s.version = version;
    s.times = {-100, 100};
    s.types = {0, 0};
    s.leaps = 1;
    s.isstd = s.isut = 1;
    std::string file = Lay(s);
    ASSERT_TRUE(Parse(file, &z));
    for (size_t n = 0; n < file.size(); ++n) {
      EXPECT_FALSE(Parse(file.substr(0, n), &z)) << "version " << +version << " cut to " << n;
    }
  }
}

// What a file that is read holds: the 64-bit block's times (not the first
// block's), types, offsets and the footer's rule.
TEST(TzifReader, ReadsTheSecondBlock) {
  Spec s;
  s.times = {-5000000000LL, 5000000000LL};
  s.types = {1, 0};
  s.infos = {{3600, 0, 0}, {-7200, 1, 4}};
  s.chars = std::string("AAA\0BBB\0", 8);
  static TzZone z;
  ASSERT_TRUE(Parse(Lay(s), &z));
  ASSERT_EQ(z.timecnt, 2);
  EXPECT_EQ(z.times[0], -5000000000LL);
  EXPECT_EQ(z.times[1], 5000000000LL);
  EXPECT_EQ(z.types[0], 1);
  ASSERT_EQ(z.typecnt, 2);
  EXPECT_EQ(z.utoff[1], -7200);
  EXPECT_EQ(z.isdst[1], 1);
  EXPECT_STREQ(z.chars + z.abbr[1], "BBB");
  ASSERT_TRUE(z.has_rule);
  EXPECT_STREQ(z.rule.std_name, "AAA");
  EXPECT_EQ(z.rule.std_off, 3600);
  struct tm tm;
  TzZoneLocal(z, 0, &tm);
  EXPECT_EQ(tm.tm_gmtoff, -7200);
  EXPECT_STREQ(tm.tm_zone, "BBB");
}

// The rule parser: each refusal with the smallest string that reaches it,
// next to the nearest string that is taken.
TEST(TzRuleParser, EveryRefusalAndItsBound) {
  const struct {
    const char* rule;
    bool ok;
  } rows[] = {
      {"AAA0", true},
      {"AA0", false},                      // a name of two letters
      {"<AAA>0", true},
      {"<AA>0", false},
      {"<A_A>0", false},                   // a character a quoted name cannot hold
      {"<AAA0", false},                    // no closing '>'
      {"<+0123456789abcd>0", true},        // 15 characters fill the name
      {"<+0123456789abcde>0", false},      // 16 do not
      {"AAAAAAAAAAAAAAA0", true},
      {"AAAAAAAAAAAAAAAA0", false},
      {"AAA", false},                      // no offset
      {"AAA+", false},
      {"AAA24", true},
      {"AAA25", false},
      {"AAA-24:59:59", true},
      {"AAA1:60", false},
      {"AAA1:59:60", false},
      {"AAA1:", false},
      {"AAA1BB", false},                   // a daylight name of two letters
      {"AAA1BBB", true},
      {"AAA1BBB24", true},
      {"AAA1BBB25", false},
      {"AAA1BBB,M3.2.0,M11.1.0", true},
      {"AAA1BBB;M3.2.0,M11.1.0", false},
      {"AAA1BBB,M3.2.0", false},           // no end date
      {"AAA1BBB,M3.2.0;M11.1.0", false},
      {"AAA1BBB,M3.2.0,M11.1.0x", false},  // something after the rule
      {"AAA1BBB,M12.5.6,M1.1.0", true},
      {"AAA1BBB,M13.1.0,M11.1.0", false},
      {"AAA1BBB,M0.1.0,M11.1.0", false},
      {"AAA1BBB,M3.6.0,M11.1.0", false},
      {"AAA1BBB,M3.0.0,M11.1.0", false},
      {"AAA1BBB,M3.1.7,M11.1.0", false},
      {"AAA1BBB,M3-1.0,M11.1.0", false},
      {"AAA1BBB,M3.1-0,M11.1.0", false},
      {"AAA1BBB,J1,J365", true},
      {"AAA1BBB,J0,J365", false},
      {"AAA1BBB,J1,J366", false},
      {"AAA1BBB,0,365", true},
      {"AAA1BBB,0,366", false},
      {"AAA1BBB,0/167,365/-167", true},
      {"AAA1BBB,0/168,365", false},
      {"AAA1BBB,0,365/-168", false},
      {"AAA1BBB,0/,365", false},
  };
  for (const auto& row : rows) {
    TzRule r;
    EXPECT_EQ(TzParseRule(row.rule, &r), row.ok) << row.rule;
  }
}

}  // namespace
