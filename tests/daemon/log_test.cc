#include "daemon/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "daemon/settings.h"
#include "tests/daemon/capture.h"
#include "tests/daemon/shape.h"

namespace {

TEST(LogPrint, OneWritePerLine) {
  WriteCapture cap(2);
  PLAIN("error: need root privileges\n");
  PLAIN("error: unlink(%#s) failed: %s\n", "/run/a\"b", "Permission denied");
  int line = __LINE__ + 1;
  LOG("deleted %s\n", "/var/run/dropmoat.sock");
  auto writes = cap.Finish();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], "error: need root privileges\n");
  EXPECT_EQ(writes[1], "error: unlink(\"/run/a\\\"b\") failed: Permission denied\n");
  const std::string& got = writes[2];
  ASSERT_GT(got.size(), kTimestampShape.size());
  EXPECT_TRUE(HasShape(got.substr(0, kTimestampShape.size()), kTimestampShape)) << got;
  EXPECT_EQ(got.substr(kTimestampShape.size()), " tests/daemon/log_test.cc:" + std::to_string(line) +
                                                    "] deleted /var/run/dropmoat.sock\n");
}

TEST(LogPrint, LongLineIsCutToOneWriteOf7999Bytes) {
  std::string big(20000, 'x');
  WriteCapture cap(2);
  PLAIN("start %s\n", big.c_str());
  auto writes = cap.Finish();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].size(), 7999u);
  EXPECT_EQ(writes[0].substr(0, 7), "start x");
  EXPECT_EQ(writes[0].substr(7994), "x...\n");
}

TEST(LogPrint, KeepsErrnoWhenTheWriteFails) {
  int saved = dup(2);
  close(2);
  errno = ENOENT;
  PLAIN("lost\n");
  EXPECT_EQ(errno, ENOENT);
  dup2(saved, 2);
  close(saved);
}

class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dropmoat-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/d.log";
    g_logfd = 0;
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
    g_logfd = 0;
  }
  std::string dir_, path_;
};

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
