#include "daemon/record_wake.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

namespace {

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
  void TearDown() override { signal(SIGCHLD, SIG_DFL); }
};

// The compaction child's end ends the loop's wait and is seen once; the
// child is left for the record to reap.
TEST_F(RecordWakeTest, AChildsEndWakesTheLoopOnce) {
  EXPECT_FALSE(RecordWoken());
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitAsTheLoop(5000));
  EXPECT_TRUE(RecordWoken());
  TakeRecordWake();
  EXPECT_FALSE(RecordWoken());
  int status;
  EXPECT_EQ(waitpid(pid, &status, 0), pid) << "the handler reaps nothing itself";
  // Nothing more comes.
  EXPECT_FALSE(WaitAsTheLoop(100));
  EXPECT_FALSE(RecordWoken());
}

// A child that stops is no end.
TEST_F(RecordWakeTest, AStoppedChildIsNoEnd) {
  pid_t pid = fork();
  if (pid == 0) {
    raise(SIGSTOP);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_FALSE(RecordWoken());
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

TEST_F(RecordWakeTest, TheHandlerRestartsOtherCalls) {
  struct sigaction sa;
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &sa), 0);
  EXPECT_TRUE(sa.sa_flags & SA_RESTART);
}

}  // namespace
