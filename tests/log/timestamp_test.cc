#include "log/timestamp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "log/log.h"
#include "tests/support/shape.h"

namespace {

// Sets TZ for one test and restores the previous zone afterwards.
class TimestampTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

// 2026-12-31T12:00:00 UTC.
constexpr time_t kNoon = 1798718400;

TEST_F(TimestampTest, LayoutAndCutMicroseconds) {
  Zone("UTC0");
  EXPECT_STREQ(TimestampAt({kNoon - 86400 * 365, 999999999}), "2025-12-31T12:00:00.999999");
  EXPECT_STREQ(TimestampAt({kNoon, 900}), "2026-12-31T12:00:00.000000");
  EXPECT_STREQ(TimestampAt({kNoon, 999}), "2026-12-31T12:00:00.000000");
  EXPECT_STREQ(TimestampAt({kNoon, 1000}), "2026-12-31T12:00:00.000001");
  EXPECT_STREQ(TimestampAt({kNoon + 3600 * 12 - 1, 123456789}), "2026-12-31T23:59:59.123456");
  EXPECT_STREQ(TimestampAt({kNoon + 3600 * 12, 0}), "2027-01-01T00:00:00.000000");
  EXPECT_STREQ(TimestampAt({0, 0}), "1970-01-01T00:00:00.000000");
}

TEST_F(TimestampTest, LocalZoneConvertedOncePerSecond) {
  Zone("UTC0");
  EXPECT_STREQ(TimestampAt({kNoon + 7, 5000}), "2026-12-31T12:00:07.000005");
  // Within the same second the kept conversion is reused, even though the
  // zone changed in between; the next second converts afresh.
  Zone("JST-9");
  EXPECT_STREQ(TimestampAt({kNoon + 7, 6000}), "2026-12-31T12:00:07.000006");
  EXPECT_STREQ(TimestampAt({kNoon + 8, 0}), "2026-12-31T21:00:08.000000");
  Zone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_STREQ(TimestampAt({kNoon + 9, 0}), "2026-12-31T07:00:09.000000");
}

// The change count passes its signed limit after 2^31 timestamps; it must
// wrap (UBSan reports a signed overflow here) and the text stay right.
TEST_F(TimestampTest, ChangeCountWrapsAtItsLimit) {
  Zone("UTC0");
  g_timestamp_generation = std::numeric_limits<sig_atomic_t>::max();
  EXPECT_STREQ(TimestampAt({kNoon, 0}), "2026-12-31T12:00:00.000000");
  EXPECT_EQ(g_timestamp_generation, std::numeric_limits<sig_atomic_t>::min());
}

// A handler that takes a timestamp of the next second while the main flow
// takes one must never leave a text made of both: the handler's second with
// the main flow's microseconds. Signals that arrive during a conversion are delivered the
// moment it unblocks them, so the timer strikes there often.
void TakeNextSecond(int) { TimestampAt({kNoon + 1, 0}); }

TEST_F(TimestampTest, HandlerNeverMixesItsSecondIntoTheMainFlowsText) {
  Zone("UTC0");
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    struct sigaction sa = {};
    sa.sa_handler = TakeNextSecond;
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval every = {{0, 20}, {0, 20}};
    setitimer(ITIMER_REAL, &every, nullptr);
    int wrong = 0;
    for (int i = 0; i < 100000; ++i) {
      // Read the shared text the way LogPrint does. A handler that strikes
      // once TimestampAt has returned leaves its own text, whole: allowed.
      const char* shared = TimestampAt({kNoon, 999999000});
      char text[27];
      sig_atomic_t gen;
      do {
        gen = g_timestamp_generation;
        memcpy(text, shared, sizeof(text));
      } while (gen != g_timestamp_generation);
      wrong += strcmp(text, "2026-12-31T12:00:00.999999") != 0 &&
               strcmp(text, "2026-12-31T12:00:01.000000") != 0;
    }
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    _exit(wrong > 255 ? 255 : wrong);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mixed texts seen: " << WEXITSTATUS(status);
}

TEST_F(TimestampTest, NowMatchesTheClock) {
  struct timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  std::string ts = GetTimestamp();
  clock_gettime(CLOCK_REALTIME, &after);
  ASSERT_TRUE(HasShape(ts, kTimestampShape)) << ts;
  // Compare to the C library's own rendering of the whole seconds.
  auto render = [](time_t s) {
    struct tm tm;
    localtime_r(&s, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(buf);
  };
  std::string secs = ts.substr(0, 19);
  EXPECT_TRUE(secs == render(before.tv_sec) || secs == render(after.tv_sec)) << ts;
}

}  // namespace
