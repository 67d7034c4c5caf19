#include "daemon/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "daemon/lifecycle.h"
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
  EXPECT_EQ(g_lostlines.load(), 1);
  g_lostlines = 0;
}

// A log on a pipe whose reader has gone: the write fails with EPIPE, not
// with the end of the process; the lines lost are reported, in one line,
// before the first line that can be written again.
TEST(LogPrint, LinesLostToABrokenPipeAreCountedAndReported) {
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

// A regular file that takes only part of a line (here the file size limit
// stands in for a full disk): the part is cut off again, so the file holds
// whole lines only, and the next line starts on a line of its own.
TEST(WriteLine, ShortWriteToAFileIsTakenBack) {
  char path[] = "/tmp/dropmoat-short-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    int out = open(path, O_WRONLY | O_APPEND);
    if (!WriteLine(out, "0123456789\n", 11)) _exit(10);
    struct rlimit lim = {16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    if (WriteLine(out, "abcdefghij\n", 11)) _exit(11);  // 5 bytes fit, then taken back
    lim = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &lim);
    if (!WriteLine(out, "next\n", 5)) _exit(12);
    _exit(0);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, "0123456789\nnext\n");
}

// Lines logged from a signal handler that strikes the main flow in the
// middle of its own logging: nothing may deadlock, every line stays whole,
// and the main flow's timestamps never run backwards (a handler must not
// leave a text mixed from two instants in the shared buffer).
void OnAlarm(int) { LOG("got %s\n", "SIGALRM"); }

TEST(LogPrint, HandlerLinesInterleaveWhole) {
  char path[] = "/tmp/dropmoat-logsig-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const int kLines = 40000;
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    int out = open(path, O_WRONLY | O_APPEND);
    dup2(out, 2);
    struct sigaction sa = {};
    sa.sa_handler = OnAlarm;
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval every = {{0, 20}, {0, 20}};
    setitimer(ITIMER_REAL, &every, nullptr);
    for (int i = 0; i < kLines; ++i) LOG("main %d\n", i);
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    _exit(0);
  }
  int status = 0;
  pid_t done = 0;
  for (int ms = 0; ms < 20000 && done == 0; ++ms) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) usleep(1000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(fd);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  ASSERT_NE(done, 0) << "logging from the handler deadlocked";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  int next = 0, handled = 0;
  std::string last;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ASSERT_GT(line.size(), kTimestampShape.size()) << line;
    std::string ts = line.substr(0, kTimestampShape.size());
    ASSERT_TRUE(HasShape(ts, kTimestampShape)) << line;
    std::string rest = line.substr(ts.size());
    size_t bracket = rest.find("] ");
    ASSERT_EQ(rest.compare(0, 26, " tests/daemon/log_test.cc:"), 0) << line;
    ASSERT_NE(bracket, std::string::npos) << line;
    std::string msg = rest.substr(bracket + 2);
    if (msg == "got SIGALRM") {
      ++handled;
      continue;
    }
    ASSERT_EQ(msg, "main " + std::to_string(next)) << line;
    ++next;
    EXPECT_LE(last, ts) << "main-flow time ran backwards at " << line;
    last = ts;
  }
  EXPECT_EQ(next, kLines);
  EXPECT_GT(handled, 0) << "the timer never struck";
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
