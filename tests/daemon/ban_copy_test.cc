// Copies of new bans for the sharing process: what goes out for which
// decision, the bytes of a copy, the fleet's own requests, and how lost
// copies are told, with a real datagram socket as the listener.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/backend.h"
#include "daemon/ban_copy.h"
#include "daemon/ban_loop.h"
#include "daemon/host_ips.h"
#include "daemon/host_ips6.h"
#include "daemon/settings.h"
#include "tests/daemon/ip6_text.h"
#include "tests/support/capture.h"
#include "tests/support/recording_backend.h"
#include "tests/support/temp_dir.h"

namespace {

// The sharing process's end: a bound datagram socket in a fresh directory.
struct Listener {
  TempDir dir{"ban_copy_test"};
  std::string path = dir / "copies.sock";
  int fd = -1;
  Listener() { Bind(); }
  void Bind() {
    fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof(a.sun_path) - 1);
    bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a));
  }
  void Unbind() {
    close(fd);
    unlink(path.c_str());
    fd = -1;
  }
  ~Listener() { Unbind(); }
  // Every copy queued, as hex text, one per element.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    unsigned char buf[64];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) >= 0) {
      std::string hex;
      for (ssize_t i = 0; i < n; ++i) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[buf[i] >> 4];
        hex += kDigits[buf[i] & 15];
      }
      out.push_back(hex);
    }
    return out;
  }
};

std::string Log(void (*run)()) { return LoggedText(run); }

void Fleet(const char* hex) {
  unsigned char buf[kDatagramMaxBytes];
  size_t n = strlen(hex) / 2;
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  HandleFleetRequest(DecodeDatagram(buf, n));
}

// Each test starts from the globals of a fresh daemon, with the recorder
// as a back-end that keeps its own record and expires bans.
using BanCopy = RecordingBackendTest;

void Start(const Listener& l, uint64_t bantime_ms) {
  UseRecordingBackend(true, true);
  static uint32_t mine[] = {0x0A000005, 0};  // 10.0.0.5
  static Ip6 mine6[] = {0};
  g_myips = mine;
  g_myips6 = mine6;
  g_bantime_ms = bantime_ms;
  g_copyname = l.path.c_str();
  SetUpBanCopies();
}

// Only a ban this host made is copied; a refusal, one already present,
// one that failed and one from the fleet are not. A copy is the address's
// bytes, then -T's seconds when bans expire.
TEST_F(BanCopy, OnlyNewBansOfOurOwnGoOut) {
  Listener l;
  Start(l, 0);
  EXPECT_EQ(Log([] { HandleRequest(0xC0000201); }), "blocked 192.0.2.1\n");
  EXPECT_EQ(Log([] { HandleRequest(0x0A000005); }), "won't block 10.0.0.5\n");
  EXPECT_EQ(Log([] { HandleRequest(0xC6130001); }), "already blocked 198.19.0.1\n");
  EXPECT_EQ(Log([] { HandleRequest(0xC6120001); }), "error: ban of 198.18.0.1 failed: no such chain\n");
  EXPECT_EQ(Log([] { HandleRequest6(Ip6Of("2001:db8::7")); }), "blocked 2001:db8::7\n");
  EXPECT_EQ(l.Take(), (std::vector<std::string>{"c0000201", "20010db8000000000000000000000007"}));

  g_bantime_ms = 3600000;
  HandleRequest(0xC0000202);
  HandleRequest6(Ip6Of("2001:db8::8"));
  EXPECT_EQ(l.Take(), (std::vector<std::string>{"c000020200000e10",
                                                "20010db800000000000000000000000800000e10"}));
  EXPECT_EQ(g_recorded.back().lifetime_ms, 3600000u);
}

// A network's copy is its first address and its length byte, then -T's
// seconds; a fleet's network is not copied.
TEST_F(BanCopy, NetworksGoOutWithTheirLength) {
  Listener l;
  Start(l, 0);
  EXPECT_EQ(Log([] { Fleet("c633640018"); }), "");  // no seconds: no fleet request
  unsigned char net[5] = {198, 51, 100, 9, 24};
  HandleNetRequest(DecodeDatagram(net, sizeof net));
  unsigned char own[5] = {10, 0, 0, 0, 24};
  HandleNetRequest(DecodeDatagram(own, sizeof own));
  g_bantime_ms = 60000;
  unsigned char net6[17] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 64};
  HandleNetRequest(DecodeDatagram(net6, sizeof net6));
  EXPECT_EQ(Log([] { Fleet("c000020018000000ff"); }), "blocked 192.0.2.0/24\n");
  EXPECT_EQ(l.Take(), (std::vector<std::string>{"c633640018",
                                                "20010db800000000000000000000000040""0000003c"}));
}

// 4+4 and 16+4 bytes: a ban from the fleet with its own lifetime in
// seconds (0: for ever), decided as any request, never copied.
TEST_F(BanCopy, FleetRequestsKeepTheirLifetimeAndAreNotCopied) {
  Listener l;
  Start(l, 60000);
  EXPECT_EQ(Log([] { Fleet("c000020900000078"); }), "blocked 192.0.2.9\n");
  EXPECT_EQ(Log([] { Fleet("c000020a00000000"); }), "blocked 192.0.2.10\n");
  EXPECT_EQ(Log([] { Fleet("20010db8000000000000000000000009000003e8"); }), "blocked 2001:db8::9\n");
  EXPECT_EQ(Log([] { Fleet("0a00000500000078"); }), "won't block 10.0.0.5\n");
  EXPECT_EQ(Log([] { Fleet("0000000000000078"); }), "");
  ASSERT_EQ(g_recorded.size(), 3u);
  EXPECT_TRUE(g_recorded[0].request.from_fleet);
  EXPECT_EQ(g_recorded[0].lifetime_ms, 120000u);
  EXPECT_EQ(g_recorded[1].lifetime_ms, 0u);
  EXPECT_EQ(g_recorded[2].lifetime_ms, 1000000u);
  EXPECT_EQ(l.Take(), std::vector<std::string>{});
}

// No listener: the first lost copy is one error line, the next ones are
// counted quietly, and the first copy that goes out again says how many.
TEST_F(BanCopy, LostCopiesAreCountedAndToldOnce) {
  Listener l;
  Start(l, 0);
  l.Unbind();
  std::string first = Log([] { HandleRequest(0xC0000221); });
  EXPECT_NE(first.find("error: ban copy to " + l.path + " not sent: "), std::string::npos) << first;
  EXPECT_EQ(Log([] { HandleRequest(0xC0000222); }), "blocked 192.0.2.34\n");
  EXPECT_EQ(Log([] { HandleRequest(0xC0000223); }), "blocked 192.0.2.35\n");
  l.Bind();
  EXPECT_EQ(Log([] { HandleRequest(0xC0000224); }),
            "blocked 192.0.2.36\nban copies reach " + l.path + " again; 3 were lost\n");
  EXPECT_EQ(Log([] { HandleRequest(0xC0000225); }), "blocked 192.0.2.37\n");
  EXPECT_EQ(l.Take(), (std::vector<std::string>{"c0000224", "c0000225"}));
}

}  // namespace
