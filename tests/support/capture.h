// Test helper: catch what a piece of code writes to a descriptor, one
// element per write call. A SOCK_SEQPACKET pair keeps the boundary of each
// write, so "one line, one write" can be checked directly.
#ifndef DROPMOAT_TESTS_SUPPORT_CAPTURE_H_
#define DROPMOAT_TESTS_SUPPORT_CAPTURE_H_

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

class WriteCapture {
 public:
  // Points fd at the capture until Finish.
  explicit WriteCapture(int fd) : fd_(fd) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return;
    int size = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    reader_ = sv[0];
    saved_ = dup(fd);
    dup2(sv[1], fd);
    close(sv[1]);
  }
  ~WriteCapture() { Finish(); }

  // Restores fd and returns the writes made to it.
  std::vector<std::string> Finish() {
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
    }
    std::vector<std::string> writes;
    if (reader_ < 0) return writes;
    static char buf[1 << 16];
    for (;;) {
      ssize_t n = recv(reader_, buf, sizeof(buf), MSG_DONTWAIT);
      if (n <= 0) break;
      writes.emplace_back(buf, static_cast<size_t>(n));
    }
    close(reader_);
    reader_ = -1;
    return writes;
  }

 private:
  int fd_;
  int saved_ = -1;
  int reader_ = -1;
};

// The message part of each log line written (what follows the prefix's
// "] "); a write without the prefix stays whole.
inline std::vector<std::string> LogMessages(const std::vector<std::string>& writes) {
  std::vector<std::string> out;
  for (const std::string& w : writes) {
    size_t bracket = w.find("] ");
    out.push_back(bracket == std::string::npos ? w : w.substr(bracket + 2));
  }
  return out;
}

// What RUN logged to standard error, message parts joined.
template <typename F>
std::string LoggedText(F run) {
  WriteCapture capture(2);
  run();
  std::string text;
  for (const std::string& m : LogMessages(capture.Finish())) text += m;
  return text;
}

#endif
