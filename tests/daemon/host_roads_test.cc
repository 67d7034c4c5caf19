// The start-up steps that take another road on the BSDs and macOS, driven
// with the host forced (tests/support/host_for_test.h): the back-end's
// choice, -U, the ban socket's set-up and its receive.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>

#include "daemon/backend.h"
#include "daemon/ban_loop.h"
#include "daemon/ban_socket.h"
#include "daemon/pid_file.h"
#include "daemon/settings.h"
#include "tests/support/host_for_test.h"
#include "tests/support/temp_dir.h"

namespace {

struct ChildEnd {
  int status;        // as waitpid gives it
  std::string err;   // what it wrote to standard error
};

// Runs FN in a child with HOST forced; FN ends the process itself, or the
// child exits 0 after it.
ChildEnd InChild(SysHost host, const std::function<void()>& fn) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], 2);
    SetHostForTest(host);
    fn();
    _exit(0);
  }
  close(p[1]);
  ChildEnd end = {0, ""};
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) end.err.append(buf, static_cast<size_t>(n));
  close(p[0]);
  waitpid(pid, &end.status, 0);
  return end;
}

int ExitCode(const ChildEnd& e) {
  return WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -1;
}

// The first line of what a child wrote, without the log-line prefix.
std::string FirstLine(const std::string& err) {
  std::string line = err.substr(0, err.find('\n'));
  size_t prefix = line.find("] ");
  return prefix == std::string::npos ? line : line.substr(prefix + 2);
}

// On a BSD host pf is the only back-end: named or probed, never iptables
// (which this machine has) or the netlink set.
TEST(FindFirewall, OnlyPfOnTheBsds) {
  const struct {
    SysHost host;
    const char* named;  // -B, or nullptr
    int status;
    const char* line;  // its first line, "" for none
    uint64_t bantime_ms = 0;  // -T
  } rows[] = {
      {SysHost::kFreebsd, "iptables", 3,
       "error: the iptables back-end works only on Linux, not on FreeBSD (-B pfctl)"},
      {SysHost::kNetbsd, "nftset", 3,
       "error: the nftset back-end works only on Linux, not on NetBSD (-B pfctl)"},
      {SysHost::kMacos, "iptables", 3,
       "error: the iptables back-end works only on Linux, not on macOS (-B pfctl)"},
      {SysHost::kOpenbsd, "pfctl", 3, "error: the pfctl back-end cannot work on this host"},
      {SysHost::kOpenbsd, nullptr, 3, "error: could not find `iptables` or `pfctl` command"},
      {SysHost::kFreebsd, nullptr, 3, "error: could not find `iptables` or `pfctl` command"},
      // -T: no back-end there lets a ban expire, so none is suggested.
      {SysHost::kFreebsd, nullptr, 64,
       "error: -T needs a back-end whose bans expire, and FreeBSD has none", 60000},
      {SysHost::kNetbsd, "pfctl", 64,
       "error: -T needs a back-end whose bans expire, and NetBSD has none", 60000},
      {SysHost::kNetbsd, "nftset", 3,
       "error: the nftset back-end works only on Linux, not on NetBSD (-B pfctl)", 60000},
      {SysHost::kLinux, "iptables", 64, "error: -T needs a back-end whose bans expire (-B nftset)",
       60000},
  };
  if (access("/sbin/pfctl", X_OK) == 0) GTEST_SKIP() << "this host has /sbin/pfctl";
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(HostName(r.host)) + " -B " + (r.named ? r.named : "(none)"));
    ChildEnd end = InChild(r.host, [&] {
      g_firewall = r.named;
      g_bantime_ms = r.bantime_ms;
      FindFirewall();
    });
    EXPECT_EQ(ExitCode(end), r.status);
    EXPECT_EQ(FirstLine(end.err), r.line);
  }
  if (access("/sbin/iptables", X_OK) != 0) return;
  // Linux still probes iptables first.
  ChildEnd end = InChild(SysHost::kLinux, [] {
    g_firewall = nullptr;
    g_bantime_ms = 0;
    FindFirewall();
    _exit(g_backend == &g_iptables_backend ? 0 : 1);
  });
  EXPECT_EQ(ExitCode(end), 0) << end.err;
}

// The ban socket as each host makes it: with -U it is refused at once where
// the kernel never tells a sender, before anything is at the path; else it
// is bound with its mode, and a datagram sent to it arrives with its sender.
TEST(SetUpBanSocket, SenderCredentialsOrARefusalOnEachHost) {
  const struct {
    SysHost host;
    int status;
    const char* line;
  } rows[] = {
      {SysHost::kLinux, 0, ""},
      {SysHost::kFreebsd, 0, ""},
      {SysHost::kNetbsd, 0, ""},
      {SysHost::kOpenbsd, 3,
       "error: -U cannot work on OpenBSD: its kernel does not tell who sent a datagram"},
      {SysHost::kMacos, 3,
       "error: -U cannot work on macOS: its kernel does not tell who sent a datagram"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(HostName(r.host));
    TempDir dir("dropmoat-roads");
    std::string path = dir / "ban.sock";
    ChildEnd end = InChild(r.host, [&] {
      g_sockname = path.c_str();
      g_pidname = nullptr;
      g_sockmode = 0620;
      g_sockmode_given = true;
      g_group = nullptr;
      g_sendercreds = true;
      int fd = SetUpBanSocket();
      struct stat st;
      if (stat(path.c_str(), &st) != 0 || (st.st_mode & 0777) != 0620) _exit(10);
      int out = socket(AF_UNIX, SOCK_DGRAM, 0);
      struct sockaddr_un to = {};
      to.sun_family = AF_UNIX;
      strcpy(to.sun_path, path.c_str());
      unsigned char req[4] = {192, 0, 2, 7};
      if (sendto(out, req, 4, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 4) {
        _exit(11);
      }
      static ReceivedDatagrams got;
      int n = ReceiveDatagrams(fd, &got);
      if (n != 1 || got.len[0] != 4 || memcmp(got.data[0], req, 4) != 0) _exit(12);
      if (!got.from[0].known || got.from[0].pid != getpid() || got.from[0].uid != geteuid()) {
        _exit(13);
      }
      // And the queue is empty again.
      if (ReceiveDatagrams(fd, &got) != -1 || errno != EAGAIN) _exit(14);
    });
    EXPECT_EQ(ExitCode(end), r.status) << end.err;
    EXPECT_EQ(FirstLine(end.err), r.line);
    if (r.status != 0) {
      EXPECT_NE(access(path.c_str(), F_OK), 0) << "the refused socket is there";
    }
  }
}

// Without a pidfd the successor learns the old instance from the lock
// (F_GETLK), signals that pid with kill while it still holds the lock, and
// takes the file once the lock is free.
TEST(WritePid, TakesOverWithoutPidfdOnTheBsds) {
  for (SysHost host : {SysHost::kFreebsd, SysHost::kOpenbsd}) {
    SCOPED_TRACE(HostName(host));
    TempDir dir("dropmoat-roads");
    std::string path = dir / "dropmoatd.pid";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t old = fork();
    if (old == 0) {
      // The old instance: holds the lock and dies of SIGTERM, as one does
      // that has no handler yet.
      int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      if (fd == -1 || fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
      std::string own = std::to_string(getpid());
      if (write(fd, own.data(), own.size()) < 0) _exit(1);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ChildEnd end = InChild(host, [&] {
      g_pidname = path.c_str();
      OpenPidFile();
      _exit(WritePid() == kPidOurs ? 0 : 1);
    });
    int status = 0;
    ASSERT_EQ(waitpid(old, &status, 0), old);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(ExitCode(end), 0) << end.err;
    EXPECT_EQ(FirstLine(end.err), "killing old dropmoatd process " + std::to_string(old));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str(), std::to_string(old)) << "the successor's pid is in the file";
  }
}

// The BSDs' socket address holds a path of 103 bytes, Linux's of 107: a
// longer one is refused before anything is made, with the host's number.
// -U's words: uid and pid where the kernel tells both (Linux's ucred,
// NetBSD's sockcred), the uid alone on FreeBSD, whose sockcred has no pid.
TEST(SenderText, UidAndPidWhereTheHostTellsBoth) {
  Sender s;
  s.known = true;
  s.uid = 33;
  s.pid = 4242;
  const struct {
    SysHost host;
    const char* want;
  } rows[] = {
      {SysHost::kLinux, " from uid 33 pid 4242"},
      {SysHost::kNetbsd, " from uid 33 pid 4242"},
      {SysHost::kFreebsd, " from uid 33"},
  };
  for (const auto& row : rows) {
    ForcedHost forced(row.host);
    EXPECT_STREQ(SenderText(s), row.want) << HostName(row.host);
  }
  s.known = false;
  EXPECT_STREQ(SenderText(s), "");
}

TEST(RequireSocknameFits, TheHostsOwnLimit) {
  const std::string at103 = "/" + std::string(102, 'a'), at104 = at103 + "b",
                    at107 = at104 + "cde", at108 = at107 + "f";
  const struct {
    SysHost host;
    const std::string* path;
    int status;
    std::string line;
  } rows[] = {
      {SysHost::kLinux, &at107, 0, ""},
      {SysHost::kLinux, &at108, 4,
       "error: socket path \"" + at108 + "\" is 108 bytes long, longer than the 107 a socket "
       "address holds"},
      {SysHost::kFreebsd, &at103, 0, ""},
      {SysHost::kMacos, &at104, 4,
       "error: socket path \"" + at104 + "\" is 104 bytes long, longer than the 103 a socket "
       "address holds"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(HostName(r.host)) + " " + std::to_string(r.path->size()));
    ChildEnd end = InChild(r.host, [&] {
      g_sockname = r.path->c_str();
      RequireSocknameFits();
    });
    EXPECT_EQ(ExitCode(end), r.status);
    EXPECT_EQ(FirstLine(end.err), r.line);
  }
}

}  // namespace
