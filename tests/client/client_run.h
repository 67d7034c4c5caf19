// Test helper: runs the real client and binds the socket it sends to, so
// that what it sent (or did not send) can be read back.
#ifndef DROPMOAT_TESTS_CLIENT_CLIENT_RUN_H_
#define DROPMOAT_TESTS_CLIENT_CLIENT_RUN_H_

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct ClientRun {
  int status;  // exit status, or 128 + signal
  std::string out, err;
};

inline std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Runs the client with ARGS. Its output goes to files (a pipe could fill up
// while we wait); an alarm that survives exec ends a client that hangs.
inline ClientRun RunClient(const std::vector<std::string>& args) {
  char out_name[] = "/tmp/dropmoat-client-out.XXXXXX";
  char err_name[] = "/tmp/dropmoat-client-err.XXXXXX";
  int out = mkstemp(out_name);
  int err = mkstemp(err_name);
  unlink(out_name);
  unlink(err_name);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(DROPMOAT_CLIENT));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(err, 2);
    alarm(20);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  ClientRun r;
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  lseek(out, 0, SEEK_SET);
  lseek(err, 0, SEEK_SET);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  close(out);
  close(err);
  return r;
}

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    sock_ = dir_ + "/sock";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(-1, fd_);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, sock_.c_str());
    ASSERT_EQ(0, bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)));
  }
  void TearDown() override {
    if (fd_ != -1) close(fd_);
  }
  // Every datagram waiting on the socket, as hex text, one per line.
  std::string Received() {
    std::string s;
    unsigned char buf[64];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT)) >= 0) {
      for (ssize_t i = 0; i < n; ++i) {
        char hex[3];
        snprintf(hex, sizeof(hex), "%02x", buf[i]);
        s += hex;
      }
      s += "\n";
    }
    return s;
  }

  TempDir tmp_{"dropmoat-client"};
  std::string dir_, sock_;
  int fd_ = -1;
};

#endif
