// The journal's priority prefix: which lines get which priority, and that
// the prefix is there exactly while descriptor 2 is the stream that
// JOURNAL_STREAM names.
#include "log/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "log/log.h"
#include "tests/support/capture.h"

namespace {

TEST(LinePriority, ByTheMessagesFirstWord) {
  struct Case {
    const char* line;
    int priority;
  } cases[] = {
      {"error: need root privileges\n", 3},
      {"2026-12-31T14:00:00.000000+00:00 daemon/ban_loop.cc:45] error: ban of 1.2.3.4 failed: x\n", 3},
      {"2026-12-31T14:00:00.000000+00:00 log/log.cc:93] error: 3 log lines could not be written\n", 3},
      {"warning: something\n", 4},
      {"2026-12-31T14:00:00.000000+00:00 a.cc:1] warning: x\n", 4},
      {"2026-12-31T14:00:00.000000+00:00 a.cc:1] blocked 1.2.3.4\n", 6},
      {"2026-12-31T14:00:00.000000+00:00 a.cc:1] won't block 127.0.0.1\n", 6},
      // Only the message's start counts, not a word further on.
      {"2026-12-31T14:00:00.000000+00:00 a.cc:1] blocked 1.2.3.4 error: \n", 6},
      {"2026-12-31T14:00:00.000000+00:00 a.cc:1] x] error: y\n", 6},
      // A message of its own that begins "error: " even with "] " in it.
      {"error: could not parse -W \"[::1] x\" IP address\n", 3},
      // A trace line has no LOG prefix; a "] " on a second line is no prefix.
      {"2026-12-31T14:00:00.000000+00:00 strace write(2, \"x\", 1) -> 1\n", 6},
      {"text\nb] error: x\n", 6},
      {"", 6},
      {"error:", 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinePriority(c.line, strlen(c.line)), c.priority) << c.line;
  }
}

// Sets JOURNAL_STREAM to the dev:ino of FD (or to TEXT when given).
void NameStream(int fd, const char* text = nullptr) {
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  std::string v = text ? text
                       : std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                             std::to_string(static_cast<unsigned long long>(st.st_ino));
  setenv("JOURNAL_STREAM", v.c_str(), 1);
}

// FindJournal reads the environment once per process: each case runs in a
// child of its own, which reports what it wrote to its descriptor 2.
std::vector<std::string> LinesWith(const char* stream_text, bool name_fd2) {
  WriteCapture cap(2);
  pid_t pid = fork();
  if (pid == 0) {
    if (name_fd2) {
      NameStream(2);
    } else if (stream_text) {
      NameStream(2, stream_text);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    FindJournal();
    PLAIN("error: failed\n");
    PLAIN("blocked 1.2.3.4\n");
    _exit(0);
  }
  int status;
  waitpid(pid, &status, 0);
  return cap.Finish();
}

TEST(Journal, PrefixOnlyOnTheNamedStream) {
  EXPECT_EQ(LinesWith(nullptr, true),
            (std::vector<std::string>{"<3>error: failed\n", "<6>blocked 1.2.3.4\n"}));
  EXPECT_EQ(LinesWith(nullptr, false),
            (std::vector<std::string>{"error: failed\n", "blocked 1.2.3.4\n"}));
  // Another stream, or a value that is no DEV:INODE, leaves lines alone.
  for (const char* other : {"1:1", "", "12", "12:", ":12", "1:2:3", "a:b", "12:34x"}) {
    EXPECT_EQ(LinesWith(other, false),
              (std::vector<std::string>{"error: failed\n", "blocked 1.2.3.4\n"}))
        << other;
  }
}

// A new file on 2 (a reopen) is looked at again: the stream named at start
// that is no longer on 2 gets no prefix, and back on 2 gets it again.
TEST(Journal, LookedAtAgainAfterASwap) {
  WriteCapture journal(2);
  pid_t pid = fork();
  if (pid == 0) {
    NameStream(2);
    FindJournal();
    int stream = dup(2);
    int sv[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv);
    dup2(sv[1], 2);
    FindJournal();
    bool off = !g_journal;
    dup2(stream, 2);
    FindJournal();
    PLAIN("error: back\n");
    _exit(off && g_journal ? 0 : 1);
  }
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(journal.Finish(), (std::vector<std::string>{"<3>error: back\n"}));
}

}  // namespace
