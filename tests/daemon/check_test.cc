#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon/check.h"
#include "log/journal.h"
#include "log/log.h"
#include "tests/support/capture.h"

namespace {

// Runs fail in a child, which must die of SIGABRT; returns the writes the
// child made to fd 2.
std::vector<std::string> ReportOf(void (*fail)()) {
  WriteCapture cap(2);
  pid_t pid = fork();
  if (pid == 0) {
    fail();
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  auto writes = cap.Finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  return writes;
}

TEST(CheckFailed, ReportsInOneWriteAndAborts) {
  int line = __LINE__ + 1;
  auto writes = ReportOf([] { UNASSERT(1 + 1 == 3); });
  ASSERT_EQ(writes.size(), 1u);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe));
  ASSERT_GT(n, 0);
  std::string head = "tests/daemon/check_test.cc:" + std::to_string(line) +
                     ": \x1b[31;1munassert(1 + 1 == 3) failed\x1b[0m (addr2line -pifCe " +
                     std::string(exe, n);
  ASSERT_EQ(writes[0].substr(0, head.size()), head) << writes[0];
  std::string tail = writes[0].substr(head.size());
  // Then " 0x<hex>" once per frame, and ")\n".
  size_t frames = 0;
  size_t i = 0;
  while (tail.compare(i, 3, " 0x") == 0) {
    size_t j = i + 3;
    while (j < tail.size() && isxdigit(static_cast<unsigned char>(tail[j])) && !isupper(tail[j])) ++j;
    if (j == i + 3) break;
    ++frames;
    i = j;
  }
  EXPECT_GE(frames, 2u) << tail;
  EXPECT_EQ(tail.substr(i), ")\n") << tail;
}

// Lines kept for a batch when the check fails are written before the
// report, in a write of their own.
TEST(CheckFailed, KeptLinesGoOutFirst) {
  auto writes = ReportOf([] {
    LogBegin();
    PLAIN("kept 1\n");
    PLAIN("kept 2\n");
    CheckFailed("f.cc", 9, "y");
  });
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], "kept 1\nkept 2\n");
  std::string head = "f.cc:9: \x1b[31;1munassert(y) failed";
  EXPECT_EQ(writes[1].substr(0, head.size()), head);
}

// On the journal's stream the report is critical, above the errors the
// daemon lives with; the text after the prefix is the same.
TEST(CheckFailed, IsCriticalOnTheJournal) {
  auto plain = ReportOf([] { UNASSERT(2 + 2 == 5); });
  auto journal = ReportOf([] {
    g_journal = 1;
    UNASSERT(2 + 2 == 5);
  });
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].substr(0, 3), "<2>");
  EXPECT_EQ(plain[0].substr(0, 3), "tes");
  // The file, then the condition (the lines and frames differ).
  EXPECT_EQ(journal[0].substr(3, 27), plain[0].substr(0, 27));
  std::string cond = "unassert(2 + 2 == 5) failed";
  EXPECT_NE(journal[0].find(cond), std::string::npos) << journal[0];
}

TEST(CheckFailed, SignalsStayBlockedWhileReporting) {
  // A pending SIGTERM must not cut the report short: the process ends by
  // SIGABRT, not by the termination signal raised before the check.
  auto writes = ReportOf([] {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    raise(SIGTERM);
    CheckFailed("f.cc", 7, "x");
  });
  ASSERT_EQ(writes.size(), 1u);
  std::string head = "f.cc:7: \x1b[31;1munassert(x) failed\x1b[0m (addr2line ";
  EXPECT_EQ(writes[0].substr(0, head.size()), head);
}

}  // namespace
