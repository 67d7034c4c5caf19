// Each errno that sending a datagram to a Unix socket can give, and what the
// client says and ends with for it. The real client meets the ones a test
// can make happen (client_test.cc); this table holds them all.
#include "client/sender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/status.h"

namespace {

// SendFailure's status and what it wrote to stderr.
std::pair<int, std::string> Failure(const char* path, int err, size_t sent, size_t total) {
  // Flushing first keeps text already buffered for stderr from landing in the temporary file once
  // descriptor 2 points there.
  fflush(stderr);
  FILE* f = tmpfile();
  // SendFailure writes to the process's own stderr, so the capture swaps descriptor 2 itself. This
  // duplicate is the only way back to the real stderr afterwards.
  int saved = dup(2);
  dup2(fileno(f), 2);
  int status = SendFailure(path, err, sent, total);
  // This flush has to come before descriptor 2 is restored, or buffered text would go to the real
  // stderr and be missing from the capture.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  // Descriptor 2 was a duplicate of f's descriptor and shared its file offset, which the message
  // moved to its end. Without the rewind the loop below would read nothing.
  rewind(f);
  // An int, not a char, so that EOF stays distinct from every byte value.
  int c;
  while ((c = fgetc(f)) != EOF) text += static_cast<char>(c);
  fclose(f);
  return {status, text};
}

TEST(SendFailure, EveryErrno) {
  // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char dir[] = "/tmp/dropmoat-send-failure.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/file";
  // The file must really exist: ECONNREFUSED appears below with a missing path, a regular file and
  // a directory, and the expected text differs, so the errno alone does not settle the message.
  FILE* made = fopen(file.c_str(), "w");
  ASSERT_NE(made, nullptr);
  fclose(made);
  const std::string none = std::string(dir) + "/none";
  const struct {
    int err;
    std::string path;
    int status;
    std::string line;
  } rows[] = {
      {EAGAIN, none, kNotReading,
       "dropmoat: dropmoatd is not reading its socket \"" + none +
           "\": no room for a request after 5 seconds (2 of 3 sent)\n"},
      {EWOULDBLOCK, none, kNotReading,
       "dropmoat: dropmoatd is not reading its socket \"" + none +
           "\": no room for a request after 5 seconds (2 of 3 sent)\n"},
      {ENOENT, none, kNoDaemon, "dropmoat: no socket at \"" + none + "\" (is dropmoatd running?)\n"},
      {ENOTDIR, file + "/sock", kNoDaemon,
       "dropmoat: no socket at \"" + file + "/sock\" (is dropmoatd running?)\n"},
      {ELOOP, none, kNoDaemon, "dropmoat: no socket at \"" + none + "\" (is dropmoatd running?)\n"},
      {EPROTOTYPE, none, kNoDaemon,
       "dropmoat: \"" + none + "\" is not a datagram socket (see -S)\n"},
      {ECONNREFUSED, none, kNoDaemon,
       "dropmoat: nothing listens on \"" + none + "\" (is dropmoatd running?)\n"},
      {ECONNREFUSED, file, kNoDaemon, "dropmoat: \"" + file + "\" is not a socket (see -S)\n"},
      {ECONNREFUSED, dir, kNoDaemon,
       "dropmoat: \"" + std::string(dir) + "\" is not a socket (see -S)\n"},
      {EACCES, none, kNotAllowed,
       "dropmoat: you may not write to \"" + none +
           "\": Permission denied (the daemon's -M and -G decide who may)\n"},
      {EPERM, none, kNotAllowed,
       "dropmoat: you may not write to \"" + none +
           "\": Operation not permitted (the daemon's -M and -G decide who may)\n"},
      {EMSGSIZE, none, kSendFailed,
       "dropmoat: sending to \"" + none + "\" failed: Message too long\n"},
      {ENOBUFS, none, kSendFailed,
       "dropmoat: sending to \"" + none + "\" failed: No buffer space available\n"},
      {ENOMEM, none, kSendFailed,
       "dropmoat: sending to \"" + none + "\" failed: Cannot allocate memory\n"},
      {EINTR, none, kSendFailed,
       "dropmoat: sending to \"" + none + "\" failed: Interrupted system call\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.err);
    // The counts 2 and 3 show up only in the EAGAIN and EWOULDBLOCK rows, as "2 of 3 sent"; the
    // other messages leave them out.
    auto [status, line] = Failure(row.path.c_str(), row.err, 2, 3);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(line, row.line);
  }
  EXPECT_EQ(system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

}  // namespace
