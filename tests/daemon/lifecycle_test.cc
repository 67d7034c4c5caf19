#include "daemon/lifecycle.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>

namespace {

volatile sig_atomic_t g_alarms;
void CountAlarm(int) { g_alarms = g_alarms + 1; }

double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Signals every 7 ms interrupt the sleep many times; it still lasts the
// whole 100 ms and no more than scheduling adds.
TEST(UninterruptibleSleep, SleepsTheFullTimeThroughSignals) {
  struct sigaction sa = {}, old_sa;
  sa.sa_handler = CountAlarm;  // no SA_RESTART: each alarm ends the sleep early
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old_sa), 0);
  struct itimerval every = {{0, 7000}, {0, 7000}}, off = {};
  g_alarms = 0;
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
  double start = Seconds();
  UninterruptibleSleep(100);
  double took = Seconds() - start;
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_sa, nullptr);
  EXPECT_GE(took, 0.100);
  EXPECT_LT(took, 0.180);
  EXPECT_GE(g_alarms, 5) << "the sleep was hardly interrupted; the test proves little";
  EXPECT_EQ(errno, 0);
}

}  // namespace
