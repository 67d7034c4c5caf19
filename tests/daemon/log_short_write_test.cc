// A log line that a write takes only in part, where it really happens: a
// pipe whose write a signal cuts once the pipe is full, a full non-blocking
// pipe, a pipe whose reader goes, and a regular file on which another
// writer's text lies past this writer's position. Each child process runs
// one case, so signal handlers and limits stay there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "log/log.h"

namespace {

std::string Line(size_t n, char c) { return std::string(n - 1, c) + "\n"; }

// Runs body in a child; its exit status is the result (0: passed).
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Everything the read end gives until its writers are gone.
std::string Drain(int fd) {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

void OnAlarm(int) {}

// A pipe of one page, full after 4096 bytes, and a line of 6000: the write
// blocks until an interval timer's signal (no SA_RESTART) cuts it after the
// first page; a reader that starts late takes the rest, which goes out after
// it, the line whole and once.
TEST(LogShortWrite, PipeWriteCutByASignal) {
  for (size_t size : {size_t{4097}, size_t{6000}, size_t{7999}}) {
    SCOPED_TRACE(size);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
    const std::string line = Line(size, 'p');
    pid_t reader = fork();
    if (reader == 0) {
      close(p[1]);
      usleep(300 * 1000);
      std::string got = Drain(p[0]);
      _exit(got == line ? 0 : 1);
    }
    close(p[0]);
    int rc = InChild([&] {
      struct sigaction sa = {};
      sa.sa_handler = OnAlarm;  // no SA_RESTART: the write returns what it took
      sigaction(SIGALRM, &sa, nullptr);
      struct itimerval it = {{0, 0}, {0, 50 * 1000}};
      setitimer(ITIMER_REAL, &it, nullptr);
      return WriteLine(p[1], line.data(), line.size()) ? 0 : 2;
    });
    close(p[1]);
    EXPECT_EQ(rc, 0);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader got another text";
  }
}

// A non-blocking pipe that holds only a page: the rest waits for room (the
// writer polls), which a reader makes a little later.
TEST(LogShortWrite, FullNonBlockingPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
  ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
  const std::string line = Line(5000, 'n');
  pid_t reader = fork();
  if (reader == 0) {
    close(p[1]);
    usleep(100 * 1000);
    _exit(Drain(p[0]) == line ? 0 : 1);
  }
  close(p[0]);
  EXPECT_TRUE(WriteLine(p[1], line.data(), line.size()));
  close(p[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader got another text";
}

// A stream socket with a small send buffer and a reader that takes a little
// at a time: the socket takes part of the line, the rest goes out after it.
TEST(LogShortWrite, SlowStreamReader) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int small = 2048;
  ASSERT_EQ(setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(fcntl(sv[1], F_SETFL, O_NONBLOCK), 0);
  std::string line;
  for (int i = 0; line.size() < 7990; ++i) line += std::to_string(i) + " ";
  line += "\n";
  pid_t reader = fork();
  if (reader == 0) {
    close(sv[1]);
    std::string got;
    char buf[700];
    ssize_t n;
    while ((n = read(sv[0], buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<size_t>(n));
      usleep(2000);
    }
    _exit(got == line ? 0 : 1);
  }
  close(sv[0]);
  EXPECT_TRUE(WriteLine(sv[1], line.data(), line.size()));
  close(sv[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader got another text";
}

// A reader that takes a byte and goes while the writer waits for room: the
// rest cannot be written, and the line counts as not written.
TEST(LogShortWrite, PipeReaderGoneMidLine) {
  int rc = InChild([] {
    signal(SIGPIPE, SIG_IGN);
    int p[2];
    if (pipe(p) != 0 || fcntl(p[1], F_SETPIPE_SZ, 4096) != 4096) return 3;
    pid_t reader = fork();
    if (reader == 0) {
      close(p[1]);
      char c;
      ssize_t n = read(p[0], &c, 1);
      usleep(100 * 1000);
      _exit(n == 1 ? 0 : 1);
    }
    close(p[0]);
    std::string line = Line(6000, 'g');
    bool ok = WriteLine(p[1], line.data(), line.size());
    waitpid(reader, nullptr, 0);
    return ok ? 4 : 0;
  });
  EXPECT_EQ(rc, 0);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A regular file cut short by the file size limit (a full disk's stand-in).
// The part written is taken back when the file ends where the write left
// it; when another writer's text lies past it (this descriptor has no
// O_APPEND, the other writer appended), the file is left as it is.
TEST(LogShortWrite, FileWithAnotherWritersTextBehind) {
  char path[] = "/tmp/dropmoat-short-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const struct {
    const char* what;
    const char* other;  // appended by another writer after our first line
    const char* want;
  } rows[] = {
      {"nothing behind: the part is taken back", "", "0123456789\nnext\n"},
      {"text behind: nothing is cut", "OTHER-WRITER-TEXT\n",
       "0123456789\nabcdefWRITER-TEXT\nnext\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(truncate(path, 0), 0);
    int rc = InChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      int ours = open(path, O_WRONLY);
      int other = open(path, O_WRONLY | O_APPEND);
      if (!WriteLine(ours, "0123456789\n", 11)) return 10;
      if (write(other, row.other, strlen(row.other)) != static_cast<ssize_t>(strlen(row.other)))
        return 11;
      struct rlimit lim = {17, RLIM_INFINITY};  // the soft limit: it can be lifted again
      setrlimit(RLIMIT_FSIZE, &lim);
      if (WriteLine(ours, "abcdefghij\n", 11)) return 12;  // 6 bytes fit
      lim = {RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &lim);
      if (!WriteLine(other, "next\n", 5)) return 13;
      return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadAll(path), row.want);
  }
  unlink(path);
}

}  // namespace
