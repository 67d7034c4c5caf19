// The run time's local time against the C library's localtime_r, which reads
// the same zone files with its own code.
#include "runtime/tz.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/build/zones.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t k1901 = -2177452800;  // 1901-01-01T00:00:00Z
constexpr int64_t k2101 = 4133980800;   // 2101-01-01T00:00:00Z

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void UseGlibcZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

std::string Dump(const struct tm& t) {
  char buf[160];
  snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d off %ld %s",
           t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
           t.tm_wday, t.tm_yday, t.tm_isdst, t.tm_gmtoff, t.tm_zone ? t.tm_zone : "(null)");
  return buf;
}

// Compares our conversion with glibc's (whose zone the caller chose) at t.
// Returns true when they agree; reports the first few differences.
bool Agree(const TzZone& z, int64_t t, int* reported) {
  time_t tt = static_cast<time_t>(t);
  struct tm want, got;
  memset(&want, 0, sizeof(want));
  memset(&got, 0, sizeof(got));
  if (!localtime_r(&tt, &want)) return true;  // glibc cannot say
  TzZoneLocal(z, t, &got);
  std::string w = Dump(want), g = Dump(got);
  if (w == g) return true;
  if ((*reported)++ < 5) ADD_FAILURE() << "at " << t << "\n want " << w << "\n  got " << g;
  return false;
}

// The instants to check for one zone: an even grid and pseudo-random points
// over 1901 to 2100, and both sides of every transition of the table.
std::vector<int64_t> Instants(const TzZone& z) {
  std::vector<int64_t> ts;
  for (int i = 0; i <= 2000; ++i) ts.push_back(k1901 + (k2101 - k1901) / 2000 * i);
  uint64_t seed = 88172645463325252ull;
  for (int i = 0; i < 2000; ++i) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    ts.push_back(k1901 + static_cast<int64_t>(seed % static_cast<uint64_t>(k2101 - k1901)));
  }
  for (int i = 0; i < z.timecnt; ++i) {
    for (int64_t d : {-1, 0, 1}) ts.push_back(z.times[i] + d);
  }
  return ts;
}

std::vector<std::string> StoreZones() {
  std::vector<std::string> names(kZoneNames, kZoneNames + kZoneNameCount);
  return names;
}

TEST(TzFile, AgreesWithTheCLibraryForEveryZoneOfTheStore) {
  std::vector<std::string> zones = StoreZones();
  ASSERT_EQ(zones.size(), 90u);
  static TzZone z;
  for (const std::string& name : zones) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> file = ReadFile("/usr/share/zoneinfo/" + name);
    ASSERT_FALSE(file.empty()) << "no zone file";
    ASSERT_TRUE(TzParseFile(file.data(), file.size(), &z));
    UseGlibcZone(name.c_str());
    int reported = 0;
    for (int64_t t : Instants(z)) Agree(z, t, &reported);
    EXPECT_EQ(reported, 0);
  }
}

// Past the last transition the footer rule decides: every hour boundary of
// a few years near the changes of zones with daylight time.
TEST(TzFile, FooterRuleAtEveryChange) {
  static TzZone z;
  for (const char* name : {"America/New_York", "Europe/Dublin", "Pacific/Chatham",
                           "America/Santiago", "Australia/Adelaide", "America/St_Johns"}) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> file = ReadFile(std::string("/usr/share/zoneinfo/") + name);
    ASSERT_TRUE(TzParseFile(file.data(), file.size(), &z));
    ASSERT_TRUE(z.has_rule);
    UseGlibcZone(name);
    int reported = 0;
    // 2040 to 2043 and 2096 to 2099, every half hour.
    for (int64_t start : {int64_t{2208988800}, int64_t{4036608000}}) {
      for (int64_t t = start; t < start + 4 * 366 * 86400LL; t += 1800) Agree(z, t, &reported);
    }
    EXPECT_EQ(reported, 0);
  }
}

// The conversion at t as one number: the offset and the daylight flag.
long OurKey(const TzZone& z, int64_t t) {
  struct tm tm;
  TzZoneLocal(z, t, &tm);
  return tm.tm_gmtoff * 2 + tm.tm_isdst;
}

long CLibraryKey(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  if (!localtime_r(&tt, &tm)) return 0;
  return tm.tm_gmtoff * 2 + (tm.tm_isdst > 0);
}

// Every instant in [from, to) at which our conversion or the C library's
// changes, each found on its own: a step of three hours whose ends differ
// is halved down to the second.
std::vector<int64_t> Changes(const TzZone& z, int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int side = 0; side < 2; ++side) {
    auto key = [&](int64_t t) { return side == 0 ? OurKey(z, t) : CLibraryKey(t); };
    for (int64_t lo = from; lo < to; lo += 3 * 3600) {
      int64_t hi = lo + 3 * 3600;
      long before = key(lo);
      if (key(hi) == before) continue;
      int64_t a = lo, b = hi;  // key(a) == before != key(b)
      while (b - a > 1) {
        int64_t mid = a + (b - a) / 2;
        (key(mid) == before ? a : b) = mid;
      }
      out.push_back(b);
    }
  }
  return out;
}

// POSIX rules given directly, with no file. The C library applies such a
// rule's changes only from 1970 on (earlier years keep standard time all
// year), while ours applies it to every year, so compare from 1970.
TEST(TzRule, AgreesWithTheCLibrary) {
  const struct {
    const char* rule;
    // Daylight time all year: starting on January 1 at 00:00 and ending on
    // December 31 at 24:00 plus the daylight saving is no change at all.
    // The C library takes the year of an instant from UTC, so west of
    // Greenwich it shows standard time from 00:00 UTC on January 1 until
    // the year's start; there only ours is checked.
    bool all_year;
  } rows[] = {
      {"JST-9", false},
      {"<+0330>-3:30", false},
      {"EST5EDT,M3.2.0,M11.1.0", false},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", false},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", false},
      {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", false},
      {"NZST-12NZDT-13:00,M9.5.0/2:45,M4.1.0/3:45", false},
      {"AAA3BBB,J60/2,J300/2", false},  // J60 is March 1, leap year or not
      {"CCC-2DDD,59/0,300/23:30:30", false},  // day 59 is February 29 in a leap year
      {"EEE5FFF,M3.5.0/-1,M10.5.0/26", false},
      {"EST5EDT,0/0,J365/25", true},
  };
  static TzZone z;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    TzRule r;
    ASSERT_TRUE(TzParseRule(row.rule, &r));
    TzZoneFromRule(r, &z);
    UseGlibcZone(row.rule);
    int reported = 0;
    auto check = [&](int64_t t) {
      if (row.all_year) {
        struct tm got;
        TzZoneLocal(z, t, &got);
        if (!got.tm_isdst && reported++ < 5) ADD_FAILURE() << "at " << t << ": standard time " << Dump(got);
        if (CLibraryKey(t) % 2 == 0) return;
      }
      Agree(z, t, &reported);
    };
    for (int64_t t : Instants(z)) {
      if (t >= 0) check(t);
    }
    for (int64_t t = 1711929600; t < 1711929600 + 366 * 86400LL; t += 1800) {
      check(t);  // every half hour of 2024-04 to 2025-04
    }
    // Both sides of every change, in leap years and in years that are not
    // (2100 is not), with the turns of the years around them.
    for (int64_t year : {1972, 2023, 2024, 2096, 2100}) {
      int64_t from = (TzDaysFromCivil(year, 1, 1) - 3) * 86400;
      int64_t to = (TzDaysFromCivil(year + 1, 1, 1) + 3) * 86400;
      for (int64_t t : Changes(z, from, to)) {
        for (int64_t d : {-1, 0, 1}) check(t + d);
      }
    }
    EXPECT_EQ(reported, 0);
  }
  TzRule r;
  for (const char* bad : {"", "AB5", "EST", "EST5EDT,M3.2.0", "EST5EDT,M13.1.0,M11.1.0",
                          "EST5EDT,M3.6.0,M11.1.0", "EST25", "<AB5", "EST5EDT,J0,J100",
                          "EST5EDT,M3.2.0/168,M11.1.0", "EST5 "}) {
    EXPECT_FALSE(TzParseRule(bad, &r)) << bad;
  }
}

// Count i (isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt) of the
// file's first header, and the size of the 32-bit data block after it.
size_t HeaderCount(const std::vector<unsigned char>& f, int i) {
  const unsigned char* p = f.data() + 20 + 4 * i;
  return static_cast<size_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

size_t FirstBlockSize(const std::vector<unsigned char>& f) {
  auto count = [&](int i) { return HeaderCount(f, i); };
  return count(3) * 5 + count(4) * 6 + count(5) + count(2) * 8 + count(1) + count(0);
}

TEST(TzFile, RefusesBrokenFiles) {
  std::vector<unsigned char> good = ReadFile("/usr/share/zoneinfo/America/New_York");
  static TzZone z;
  ASSERT_TRUE(TzParseFile(good.data(), good.size(), &z));
  // Every truncation fails (the footer's final newline is needed too).
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(TzParseFile(good.data(), n, &z)) << n;
  }
  // The 64-bit block's transition times, which are the ones read, follow
  // the first block and the second header.
  const size_t times = 44 + FirstBlockSize(good) + 44;
  ASSERT_GT(HeaderCount(good, 3), 2u);
  const struct {
    const char* what;
    size_t at;        // the bytes at `at` are replaced
    size_t from;      // by these, taken from the good file
    size_t size;
  } cases[] = {
      {"unknown version", 4, 0, 1},  // 'T'
      {"second transition equal to the first", times + 8, times, 8},
      {"third transition before the second", times + 16, times, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bad = good;
    memcpy(bad.data() + c.at, good.data() + c.from, c.size);
    EXPECT_FALSE(TzParseFile(bad.data(), bad.size(), &z));
  }
}

TEST(TzFile, Version1FileUsesItsOnly32BitBlock) {
  std::vector<unsigned char> v2 = ReadFile("/usr/share/zoneinfo/Asia/Tokyo");
  ASSERT_GT(v2.size(), 44u);
  // Cut to the first block and mark it version 1 (version byte 0).
  std::vector<unsigned char> v1(v2.begin(), v2.begin() + 44 + FirstBlockSize(v2));
  v1[4] = 0;
  static TzZone z;
  ASSERT_TRUE(TzParseFile(v1.data(), v1.size(), &z));
  EXPECT_FALSE(z.has_rule);
  UseGlibcZone("Asia/Tokyo");
  int reported = 0;
  for (int64_t t = -1000000000; t < 2000000000; t += 9999991) Agree(z, t, &reported);
  EXPECT_EQ(reported, 0);
}

// TzInit reads TZ once per process, so each setting runs in a child.
TEST(TzLocal, FollowsTz) {
  struct Row {
    const char* tz;       // nullptr: unset
    const char* glibc_tz; // what glibc is given for the same zone
  } rows[] = {
      {nullptr, nullptr},
      {"Asia/Tokyo", "Asia/Tokyo"},
      {":America/New_York", ":America/New_York"},
      {"/usr/share/zoneinfo/Europe/Dublin", "/usr/share/zoneinfo/Europe/Dublin"},
      {"US/Eastern", "America/New_York"},
      {"Japan", "Asia/Tokyo"},
      {"UTC", "UTC"},
      {"<+0545>-5:45", "<+0545>-5:45"},
      {"Nowhere/Land", "UTC0"},
      {"", "UTC0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tz ? row.tz : "(unset)");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (row.glibc_tz) setenv("TZ", row.glibc_tz, 1); else unsetenv("TZ");
      tzset();
      struct tm want[50];
      for (int i = 0; i < 50; ++i) {
        time_t t = 1600000000 + i * 7777777L;
        localtime_r(&t, &want[i]);
      }
      if (row.tz) setenv("TZ", row.tz, 1); else unsetenv("TZ");
      for (int i = 0; i < 50; ++i) {
        struct tm got;
        TzLocalTime(1600000000 + i * 7777777L, &got);
        if (got.tm_gmtoff != want[i].tm_gmtoff || got.tm_hour != want[i].tm_hour ||
            got.tm_isdst != want[i].tm_isdst) {
          fprintf(stderr, "at %d: want %s\n         got %s\n", i, Dump(want[i]).c_str(),
                  Dump(got).c_str());
          _exit(1);
        }
      }
      _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A path under /zip names an entry of the program's store only. In a root
// directory of its own that holds a zone file at /zip/... (and the same file
// elsewhere, to show files are read there), a program without a store must
// not take the file under /zip for an entry.
TEST(TzLocal, StorePathsNeverReachTheHost) {
  TempDir tmp("tz_test");
  std::string root = tmp.path();
  std::string cmd = "cd '" + root + "' && mkdir -p zip/usr/share/zoneinfo/Asia && "
                    "cp /usr/share/zoneinfo/Asia/Tokyo zip/usr/share/zoneinfo/Asia/Tokyo && "
                    "cp /usr/share/zoneinfo/Asia/Tokyo tokyo";
  ASSERT_EQ(system(cmd.c_str()), 0);
  struct Row {
    const char* tz;
    long gmtoff;
  } rows[] = {
      {"/tokyo", 9 * 3600},
      {"/zip/usr/share/zoneinfo/Asia/Tokyo", 0},
      {"Asia/Tokyo", 0},  // neither in a store nor under /usr/share/zoneinfo
  };
  bool skipped = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tz);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (geteuid() != 0 && unshare(CLONE_NEWUSER) != 0) _exit(77);
      if (chroot(root.c_str()) != 0 || chdir("/") != 0) _exit(77);
      setenv("TZ", row.tz, 1);
      struct tm got;
      TzLocalTime(1700000000, &got);
      _exit(got.tm_gmtoff == row.gmtoff ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
      skipped = true;
      break;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  if (skipped) GTEST_SKIP() << "cannot change the root directory here";
}

// The zone is loaded once for a TZ value, however long: taking the file
// away after the first conversion changes nothing.
TEST(TzLocal, LoadsOnceForALongTz) {
  TempDir tmp("tz_test");
  std::string dir = tmp.path(), file = dir + "/tokyo";
  ASSERT_EQ(system(("cp /usr/share/zoneinfo/Asia/Tokyo '" + file + "'").c_str()), 0);
  std::string tz = dir + "/";
  for (int i = 0; i < 600; ++i) tz += "./";
  tz += "tokyo";
  ASSERT_GT(tz.size(), 1024u);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TZ", tz.c_str(), 1);
    struct tm first, second;
    TzLocalTime(1700000000, &first);
    unlink(file.c_str());
    TzLocalTime(1700000001, &second);
    _exit(first.tm_gmtoff == 9 * 3600 && second.tm_gmtoff == 9 * 3600 ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TzCanonicalName, MapsLegacyNames) {
  EXPECT_STREQ(TzCanonicalName("US/Eastern"), "America/New_York");
  EXPECT_STREQ(TzCanonicalName("America/Buenos_Aires"), "America/Argentina/Buenos_Aires");
  EXPECT_STREQ(TzCanonicalName("Asia/Tokyo"), "Asia/Tokyo");
  // Every target is a zone the store holds.
  for (const char* legacy : {"US/Eastern", "US/Central", "US/Mountain", "US/Pacific",
                             "US/Alaska", "US/Hawaii", "UTC", "Zulu", "GMT0", "NZ", "PRC",
                             "Eire", "Australia/NSW", "Asia/Calcutta"}) {
    std::string target = TzCanonicalName(legacy);
    bool found = false;
    for (size_t i = 0; i < kZoneNameCount; ++i) found |= target == kZoneNames[i];
    EXPECT_TRUE(found) << legacy << " -> " << target;
  }
}

}  // namespace
