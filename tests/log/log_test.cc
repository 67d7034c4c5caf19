#include "log/log.h"
#include "log/journal.h"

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
#include <vector>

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

// The lines of a batch: kept from LogBegin and written at LogEnd, many in
// one write, each whole and in order; a batch bigger than the room kept
// for it goes out in several writes that each end with a whole line.
TEST_F(LogPrintTest, KeptLinesGoOutTogetherInOrder) {
  struct Row {
    const char* name;
    int lines;
    size_t width;  // bytes of text per line
    size_t min_writes;
  } rows[] = {
      {"none", 0, 0, 0},
      {"one", 1, 10, 1},
      {"a few", 5, 10, 1},
      {"more than the room for their bytes", 40, 5000, 3},
      {"more than the room for their count", 3000, 1, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WriteCapture cap(2);
    LogBegin();
    for (int i = 0; i < r.lines; ++i) PLAIN("%d %s\n", i, std::string(r.width, 'k').c_str());
    LogEnd();
    PLAIN("after\n");  // on its own again
    auto writes = cap.Finish();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), "after\n");
    writes.pop_back();
    EXPECT_GE(writes.size(), r.min_writes);
    if (r.lines > 1 && r.min_writes == 1) {
      EXPECT_EQ(writes.size(), 1u);
    }
    std::string want;
    for (int i = 0; i < r.lines; ++i) want += std::to_string(i) + " " + std::string(r.width, 'k') + "\n";
    std::string got;
    for (const std::string& w : writes) {
      EXPECT_EQ(w.back(), '\n') << "a write ends inside a line";
      got += w;
    }
    EXPECT_EQ(got, want);
  }
}

// A file that takes only part of a batch: the lines that fit stay whole,
// the part of the line cut is taken back, and that line and the ones after
// it are counted lost; the report of them and the next line start on lines
// of their own.
TEST(WriteLines, ShortWriteToAFileKeepsWholeLines) {
  char path[] = "/tmp/dropmoat-short-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    int out = open(path, O_WRONLY | O_APPEND);
    const char text[] = "0123456789\nabcdefghij\nklmnopqrst\nuvwxyz0123\n";
    const size_t ends[] = {11, 22, 33, 44};
    // Soft limits only: raising a hard one again takes a privilege.
    struct rlimit lim = {27, RLIM_INFINITY};  // two lines and 5 bytes of the third fit
    setrlimit(RLIMIT_FSIZE, &lim);
    if (WriteLines(out, text, ends, 4) != 2) _exit(10);
    lim = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &lim);
    const size_t next_end[] = {5};
    if (WriteLines(out, "next\n", next_end, 1) != 0) _exit(11);
    // The same through the log: the lost lines reported before the next.
    dup2(out, 2);
    g_lostlines = 0;
    lim = {40, RLIM_INFINITY};  // one line and 4 bytes of the second fit
    setrlimit(RLIMIT_FSIZE, &lim);
    LogBegin();
    PLAIN("kept one\n");
    PLAIN("kept two\n");
    PLAIN("kept three\n");
    LogEnd();
    if (g_lostlines != 2) _exit(12);
    lim = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &lim);
    PLAIN("last\n");
    if (g_lostlines != 0) _exit(13);
    _exit(0);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10, 11: WriteLines' count; 12, 13: the lost lines";
  size_t report = text.find("] error: 2 log lines could not be written\n");
  ASSERT_NE(report, std::string::npos) << text;
  size_t report_start = text.rfind('\n', report) + 1;
  EXPECT_EQ(text.substr(0, report_start), "0123456789\nabcdefghij\nnext\nkept one\n");
  EXPECT_EQ(text.substr(text.find('\n', report) + 1), "last\n");
}

// A pipe whose write is cut short by a signal: the rest of the cut line is
// written after it, then the lines after it, so the reader gets every line
// whole and in order.
void OnTick(int) {}

TEST(WriteLines, WriteCutByASignalIsFinished) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    close(p[0]);
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    struct sigaction sa = {};
    sa.sa_handler = OnTick;  // no SA_RESTART: a blocked write returns short
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval every = {{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    std::string text;
    std::vector<size_t> ends;
    for (int i = 0; i < 2000; ++i) {
      text += "line " + std::to_string(i) + " " + std::string(40, 'p') + "\n";
      ends.push_back(text.size());
    }
    size_t lost = 0;
    for (int round = 0; round < 5; ++round) lost += WriteLines(p[1], text.data(), ends.data(), ends.size());
    _exit(lost == 0 ? 0 : 1);
  }
  close(p[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) {
    got.append(buf, static_cast<size_t>(n));
    usleep(50);  // a slow reader keeps the pipe full
  }
  close(p[0]);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "lines were lost";
  std::string want;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 2000; ++i) want += "line " + std::to_string(i) + " " + std::string(40, 'p') + "\n";
  }
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

// Kept lines on the journal's stream carry each its own priority prefix,
// as a line written on its own does.
TEST_F(LogPrintTest, KeptLinesKeepTheirJournalPrefixes) {
  g_journal = 1;
  WriteCapture cap(2);
  LogBegin();
  LOG("error: one\n");
  LOG("two\n");
  LogEnd();
  LOG("two\n");
  auto writes = cap.Finish();
  g_journal = 0;
  ASSERT_EQ(writes.size(), 2u);
  size_t second = writes[0].find('\n') + 1;
  ASSERT_GT(second, 0u);
  EXPECT_EQ(writes[0].substr(0, 1), "<");
  EXPECT_EQ(writes[0].substr(second, 3), writes[1].substr(0, 3));
  EXPECT_NE(writes[0].substr(0, 3), writes[1].substr(0, 3)) << "an error line has its own priority";
}

// Kept lines that cannot be written at all are each counted lost, and
// errno stays as it was.
TEST_F(LogPrintTest, KeptLinesLostAreCounted) {
  int saved = dup(2);
  close(2);
  errno = ENOENT;
  LogBegin();
  PLAIN("lost 1\n");
  PLAIN("lost 2\n");
  PLAIN("lost 3\n");
  LogEnd();
  EXPECT_EQ(errno, ENOENT);
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(g_lostlines.load(), 3);
  g_lostlines = 0;
}

// Lines logged from a signal handler that strikes the main flow in the
// middle of its own logging: nothing may deadlock, every line stays whole,
// and the main flow's timestamps never run backwards (a handler must not
// leave a text mixed from two instants in the shared buffer). KEPT: the
// main flow's lines are kept in batches of 50 (LogBegin, LogEnd), which
// the handler strikes while they are added to and written.
void OnAlarm(int) { LOG("got %s\n", "SIGALRM"); }

void CheckHandlerLinesInterleaveWhole(bool kept) {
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
    for (int i = 0; i < kLines; ++i) {
      if (kept && i % 50 == 0) LogBegin();
      LOG("main %d\n", i);
      if (kept && i % 50 == 49) LogEnd();
    }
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

TEST_F(LogPrintTest, HandlerLinesInterleaveWhole) { CheckHandlerLinesInterleaveWhole(false); }

TEST_F(LogPrintTest, HandlerLinesInterleaveWholeWithKeptLines) {
  CheckHandlerLinesInterleaveWhole(true);
}

}  // namespace
