// The decision for one request, with no firewall tool: the child BlockIp
// starts ends at once with status 127, and the log lines tell the outcome.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "daemon/ban_loop.h"
#include "daemon/firewall.h"
#include "daemon/host_ips.h"
#include "daemon/settings.h"

namespace {

constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// Runs one request and returns the message part of what it logged.
std::string Decide(uint32_t ip) {
  char tmpl[] = "/tmp/dropmoat-decide-XXXXXX";
  int fd = mkstemp(tmpl);
  unlink(tmpl);
  int saved = dup(2);
  dup2(fd, 2);
  HandleRequest(ip);
  dup2(saved, 2);
  close(saved);
  std::string text(8192, 0);
  ssize_t n = pread(fd, text.data(), text.size(), 0);
  close(fd);
  text.resize(n > 0 ? n : 0);
  size_t bracket = text.find("] ");
  return bracket == std::string::npos ? text : text.substr(bracket + 2);
}

TEST(HandleRequest, DecisionOrder) {
  // The daemon's SIGCHLD disposition, for this test only: other tests of
  // this binary wait for their children.
  struct sigaction old_chld;
  sigaction(SIGCHLD, nullptr, &old_chld);
  AutomaticallyHarvestZombies();
  g_iptables = nullptr;
  g_pfctl = nullptr;
  g_blocked.n = 0;  // as at a start of the daemon, also when the test repeats
  static uint32_t mine[] = {Ip(10, 0, 0, 5), Ip(192, 0, 2, 10), 0};
  g_myips = mine;
  InsertInt(&g_whitelisted, static_cast<int>(Ip(1, 2, 3, 4)));
  InsertInt(&g_whitelisted, static_cast<int>(Ip(203, 0, 113, 9)));

  const struct {
    uint32_t ip;
    const char* line;
  } rows[] = {
      {0, ""},
      {Ip(192, 0, 2, 1), "blocked 192.0.2.1\n"},
      {Ip(192, 0, 2, 1), "already blocked 192.0.2.1\n"},
      {Ip(0, 0, 0, 1), "won't block 0.0.0.1\n"},
      {Ip(0, 255, 255, 255), "won't block 0.255.255.255\n"},
      {Ip(127, 0, 0, 1), "won't block 127.0.0.1\n"},
      {Ip(127, 255, 0, 9), "won't block 127.255.0.9\n"},
      {Ip(1, 2, 3, 4), "won't block 1.2.3.4\n"},
      {Ip(1, 2, 3, 4), "won't block 1.2.3.4\n"},
      {Ip(203, 0, 113, 9), "won't block 203.0.113.9\n"},
      {Ip(10, 0, 0, 5), "won't block 10.0.0.5\n"},
      {Ip(192, 0, 2, 10), "blocked 192.0.2.10\n"},  // own, but TEST-NET
      {Ip(128, 0, 0, 1), "blocked 128.0.0.1\n"},
      {Ip(255, 255, 255, 255), "blocked 255.255.255.255\n"},
      {Ip(255, 255, 255, 255), "already blocked 255.255.255.255\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(Decide(r.ip), r.line);
  }
  // Refused addresses are recorded nowhere; the four new ones are.
  EXPECT_EQ(g_blocked.n, 4);
  EXPECT_TRUE(ContainsInt(&g_blocked, static_cast<int>(Ip(192, 0, 2, 1))));
  EXPECT_FALSE(ContainsInt(&g_blocked, static_cast<int>(Ip(1, 2, 3, 4))));
  sigaction(SIGCHLD, &old_chld, nullptr);
}

}  // namespace
