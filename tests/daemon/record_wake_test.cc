#include "daemon/record_wake.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

namespace {

double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// As the receive loop waits: every signal blocked but inside the ppoll.
// Returns whether the wait ended early by a signal.
bool WaitAsTheLoop(long limit_ms) {
  sigset_t all, open;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &open);
  sigemptyset(&open);
  struct timespec limit = {limit_ms / 1000, limit_ms % 1000 * 1000000L};
  int rc = ppoll(nullptr, 0, &limit, &open);
  int err = errno;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  return rc == -1 && err == EINTR;
}

class RecordWakeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetUpRecordWake());
    TakeRecordWake();
  }
  void TearDown() override {
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
  }
};

TEST_F(RecordWakeTest, TheTimerEndsTheLoopsWaitOnce) {
  double start = Seconds();
  ASSERT_TRUE(ArmRecordAlarm(30));
  EXPECT_FALSE(RecordWoken());
  EXPECT_TRUE(WaitAsTheLoop(5000));
  EXPECT_GE(Seconds() - start, 0.029) << "not before its time";
  EXPECT_TRUE(RecordWoken());
  EXPECT_TRUE(TakeRecordWake()) << "the timer fired";
  EXPECT_FALSE(RecordWoken());
  EXPECT_FALSE(TakeRecordWake());
  // One-shot: nothing more comes.
  EXPECT_FALSE(WaitAsTheLoop(100));
  EXPECT_FALSE(RecordWoken());
}

TEST_F(RecordWakeTest, AChildsEndWakesItButIsNoTimer) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitAsTheLoop(5000));
  EXPECT_TRUE(RecordWoken());
  EXPECT_FALSE(TakeRecordWake());
  EXPECT_FALSE(RecordWoken());
  int status;
  EXPECT_EQ(waitpid(pid, &status, 0), pid) << "the handler reaps nothing itself";
}

TEST_F(RecordWakeTest, HandlersRestartOtherCalls) {
  for (int sig : {SIGALRM, SIGCHLD}) {
    struct sigaction sa;
    ASSERT_EQ(sigaction(sig, nullptr, &sa), 0);
    EXPECT_TRUE(sa.sa_flags & SA_RESTART) << sig;
  }
}

}  // namespace
