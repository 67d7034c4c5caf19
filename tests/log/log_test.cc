#include "log/log.h"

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

#include "tests/support/capture.h"
#include "tests/support/shape.h"

namespace {

// Each test starts with no lost lines counted.
class LogPrintTest : public testing::Test {
 protected:
  void SetUp() override { g_lostlines = 0; }
  void TearDown() override { g_lostlines = 0; }
};

TEST_F(LogPrintTest, OneWritePerLine) {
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
  EXPECT_EQ(got.substr(kTimestampShape.size()), " tests/log/log_test.cc:" + std::to_string(line) +
                                                    "] deleted /var/run/dropmoat.sock\n");
}

TEST_F(LogPrintTest, LongLineIsCutToOneWriteOf7999Bytes) {
  std::string big(20000, 'x');
  WriteCapture cap(2);
  PLAIN("start %s\n", big.c_str());
  auto writes = cap.Finish();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].size(), 7999u);
  EXPECT_EQ(writes[0].substr(0, 7), "start x");
  EXPECT_EQ(writes[0].substr(7994), "x...\n");
}

TEST_F(LogPrintTest, KeepsErrnoWhenTheWriteFails) {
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

TEST_F(LogPrintTest, HandlerLinesInterleaveWhole) {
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
    ASSERT_EQ(rest.compare(0, 23, " tests/log/log_test.cc:"), 0) << line;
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

}  // namespace
