// The daemon's log: a pipe whose reader went away costs lines, not the
// daemon; the log file is opened only in the background, appended to
// through standard error, survives the detach, and its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "daemon/lifecycle.h"
#include "daemon/log.h"
#include "daemon/settings.h"
#include "tests/support/capture.h"
#include "tests/support/shape.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test starts as the daemon does: no log file named or opened, in
// the foreground, no lines lost.
class LogFileTest : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    g_logfd = 0;
    g_logname = nullptr;
    g_daemonize = false;
    g_lostlines = 0;
  }
  TempDir tmp_{"dropmoat-log"};
  std::string dir_ = tmp_.path();
  std::string path_ = tmp_ / "d.log";
};

// A log on a pipe whose reader has gone: the write fails with EPIPE, not
// with the end of the process; the lines lost are reported, in one line,
// before the first line that can be written again.
TEST_F(LogFileTest, LinesLostToABrokenPipeAreCountedAndReported) {
  SurviveBrokenPipes();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  int saved = dup(2);
  dup2(p[1], 2);
  close(p[1]);
  PLAIN("first\n");
  PLAIN("second\n");
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(g_lostlines.load(), 2);
  WriteCapture cap(2);
  PLAIN("third\n");
  auto writes = cap.Finish();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0].find("] error: 2 log lines could not be written\n"), std::string::npos)
      << writes[0];
  EXPECT_TRUE(HasShape(writes[0].substr(0, kTimestampShape.size()), kTimestampShape));
  EXPECT_EQ(writes[1], "third\n");
  EXPECT_EQ(g_lostlines.load(), 0);
  signal(SIGPIPE, SIG_DFL);
}

TEST_F(LogFileTest, ForegroundNeverOpensTheLogFile) {
  g_logname = path_.c_str();
  g_daemonize = false;
  OpenLog();
  EXPECT_EQ(g_logfd, 0);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  g_daemonize = true;
  g_logname = nullptr;
  OpenLog();
  EXPECT_EQ(g_logfd, 0);
  UseLog();  // nothing opened: nothing redirected
}

TEST_F(LogFileTest, BackgroundAppendsToTheFileThroughStandardError) {
  {
    std::ofstream(path_) << "old line\n";
  }
  g_logname = path_.c_str();
  g_daemonize = true;
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    umask(022);
    OpenLog();
    if (g_logfd <= 2) _exit(10);
    int fd = g_logfd;
    UseLog();
    if (fcntl(fd, F_GETFD) != -1) _exit(11);  // the extra descriptor is closed
    PLAIN("new line %d\n", 2);
    _exit(0);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "old line\nnew line 2\n");
}

// Started with standard error (or all of 0-2) closed, the log file must not
// take a number that detaching then points at /dev/null.
TEST_F(LogFileTest, LogFileSurvivesDetachingWhenStartedWithLowDescriptorsClosed) {
  for (int lowest_closed : {2, 0}) {
    SCOPED_TRACE(lowest_closed);
    unlink(path_.c_str());
    g_logname = path_.c_str();
    g_daemonize = true;
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      for (int fd = lowest_closed; fd <= 2; ++fd) close(fd);
      OpenLog();
      Daemonize();  // the starting process ends here with status 0
      UseLog();
      PLAIN("kept %d\n", lowest_closed);
      _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The detached process writes a moment later.
    std::string want = "kept " + std::to_string(lowest_closed) + "\n";
    std::string got;
    for (int ms = 0; ms < 5000 && got != want; ms += 10) {
      usleep(10000);
      std::ifstream in(path_);
      std::stringstream ss;
      ss << in.rdbuf();
      got = ss.str();
    }
    EXPECT_EQ(got, want);
  }
}

TEST_F(LogFileTest, RedirectionFailureIsACheckFailure) {
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GT(fd, 2);
  close(fd);  // a descriptor number that is surely closed now
  g_logfd = fd;
  EXPECT_DEATH(UseLog(), "unassert\\(dup2\\(g_logfd, 2\\) == 2\\) failed");
}

TEST_F(LogFileTest, NewFileHasMode0644LessTheUmask) {
  g_logname = path_.c_str();
  g_daemonize = true;
  mode_t old = umask(027);
  OpenLog();
  umask(old);
  ASSERT_GT(g_logfd, 0);
  close(g_logfd);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(LogFileTest, OpenFailureShowsUsageAndExits5) {
  std::string bad = dir_ + "/no/such\"dir/d.log";
  g_logname = bad.c_str();
  g_daemonize = true;
  std::string want = "^error: open\\(\"" + dir_ + "/no/such\\\\\"dir/d\\.log\"\\) failed: "
                     "No such file or directory\nUsage: dropmoatd \\[-hdLPSMGW\\]\n";
  EXPECT_EXIT(OpenLog(), testing::ExitedWithCode(5), want);
}

}  // namespace
