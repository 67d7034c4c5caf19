#include "daemon/lifecycle.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "daemon/pid_file.h"
#include "daemon/settings.h"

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

// A pid file naming the daemon itself (a pid reused after a crash, say)
// must not make the daemon signal itself: the test would die of it.
TEST(WritePid, NeverSignalsItself) {
  char tmpl[] = "/tmp/dropmoat-pid-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_NE(fd, -1);
  std::string own = std::to_string(getpid()) + "\n";
  ASSERT_EQ(write(fd, own.data(), own.size()), static_cast<ssize_t>(own.size()));
  close(fd);
  const char* saved = g_pidname;
  g_pidname = tmpl;
  WritePid();
  g_pidname = saved;
  char buf[32] = {};
  fd = open(tmpl, O_RDONLY);
  ASSERT_GT(read(fd, buf, sizeof(buf) - 1), 0);
  close(fd);
  unlink(tmpl);
  EXPECT_EQ(std::string(buf), std::to_string(getpid())) << "digits only, no newline";
}

// Each termination signal gets OnTerm with no flags (above all no
// SA_RESTART, so a waiting read ends) and an empty mask.
TEST(ListenForTerm, InstallsOnTermWithoutRestartAndWithEmptyMasks) {
  constexpr int kRestorer = 0x04000000;  // SA_RESTORER, which the C library adds
  const int sigs[] = {SIGTERM, SIGHUP, SIGINT};
  struct sigaction saved[3];
  for (int i = 0; i < 3; ++i) sigaction(sigs[i], nullptr, &saved[i]);
  ListenForTerm();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(sigs[i]);
    struct sigaction sa = {};
    ASSERT_EQ(sigaction(sigs[i], nullptr, &sa), 0);
    sigaction(sigs[i], &saved[i], nullptr);
    EXPECT_EQ(sa.sa_handler, &OnTerm);
    EXPECT_EQ(sa.sa_flags & ~kRestorer, 0);
    EXPECT_TRUE(sigisemptyset(&sa.sa_mask));
  }
}

}  // namespace
