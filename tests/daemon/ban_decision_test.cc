// The decision for one request, with a back-end that records what it was
// asked and reports outcomes as the test says; the log lines tell the
// outcome. Then the receive loop over a real datagram socket.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/ban_loop.h"
#include "daemon/blocked_nets.h"
#include "daemon/backend.h"
#include "daemon/host_ips.h"
#include "daemon/host_ips6.h"
#include "daemon/lifecycle.h"
#include "daemon/settings.h"
#include "log/log.h"
#include "tests/daemon/ip6_text.h"
#include "tests/support/capture.h"
#include "tests/support/recording_backend.h"

namespace {

constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// Runs one request and returns what it logged, all lines joined.
std::string Decide(uint32_t ip) {
  return LoggedText([ip] { HandleRequest(ip); });
}

std::string Decide6(const char* text) {
  return LoggedText([text] { HandleRequest6(Ip6Of(text)); });
}

// The datagram of a network "ADDR/LEN", LEN as it stands (past the
// address's width too), with SECS after it when HAS_SECS.
Datagram NetDatagram(const std::string& text, bool has_secs = false, uint32_t secs = 0) {
  size_t slash = text.find('/');
  std::string addr = text.substr(0, slash);
  unsigned char buf[kDatagramMaxBytes];
  size_t n = addr.find(':') != std::string::npos ? 16 : 4;
  EXPECT_EQ(inet_pton(n == 16 ? AF_INET6 : AF_INET, addr.c_str(), buf), 1) << text;
  buf[n++] = static_cast<unsigned char>(std::stoi(text.substr(slash + 1)));
  if (has_secs) {
    for (int i = 0; i < 4; ++i) buf[n++] = static_cast<unsigned char>(secs >> (24 - 8 * i));
  }
  return DecodeDatagram(buf, n);
}

std::string DecideNet(const std::string& text) {
  return LoggedText([&text] { HandleNetRequest(NetDatagram(text)); });
}

// Each test starts from the globals of a fresh daemon, with the recorder
// (tests/support/recording_backend.h) as the back-end.
using HandleRequestTest = RecordingBackendTest;
using HandleRequest6Test = RecordingBackendTest;
using HandleFleetRequestTest = RecordingBackendTest;
using HandleNetRequestTest = RecordingBackendTest;
using ReceiveRequestsTest = RecordingBackendTest;

TEST_F(HandleRequestTest, DecisionOrder) {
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
  EXPECT_EQ(RecordedIps(), (std::vector<uint32_t>{Ip(192, 0, 2, 1), Ip(192, 0, 2, 10),
                                                  Ip(128, 0, 0, 1), Ip(255, 255, 255, 255)}));
}

// A ban that fails is logged with its reason and leaves the set, so the
// next request for the address asks the back-end again. A back-end that
// keeps the record itself is asked every time and says what it holds.
TEST_F(HandleRequestTest, OutcomesFromTheBackend) {
  for (bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "back-end keeps the record" : "the loop keeps the record");
    UseRecordingBackend(keeps);
    g_blocked.n = 0;
    EXPECT_EQ(Decide(Ip(198, 18, 0, 7)), "error: ban of 198.18.0.7 failed: no such chain\n");
    EXPECT_EQ(Decide(Ip(198, 18, 0, 7)), "error: ban of 198.18.0.7 failed: no such chain\n");
    EXPECT_EQ(Decide(Ip(198, 19, 0, 7)), "already blocked 198.19.0.7\n");
    EXPECT_EQ(g_blocked.n, keeps ? 0 : 1);
    EXPECT_EQ(RecordedIps(),
              (std::vector<uint32_t>{Ip(198, 18, 0, 7), Ip(198, 18, 0, 7), Ip(198, 19, 0, 7)}));
  }
}

// What IPv6 may not be banned: the host's own, ::, ::1, fe80::/10, the
// whitelisted ones and the IPv4-mapped form of every refused IPv4 address.
TEST_F(HandleRequest6Test, DecisionOrder) {
  static uint32_t mine[] = {Ip(10, 0, 0, 5), Ip(192, 0, 2, 10), 0};
  g_myips = mine;
  static Ip6 mine6[] = {Ip6Of("2001:db8::5"), Ip6Of("fe80::5"), 0};
  g_myips6 = mine6;
  InsertInt(&g_whitelisted, static_cast<int>(Ip(1, 2, 3, 4)));
  InsertIp6(&g_whitelisted6, Ip6Of("2001:db8::9"));
  InsertIp6(&g_whitelisted6, Ip6Of("::ffff:198.51.100.77"));

  const struct {
    const char* ip;
    const char* line;
  } rows[] = {
      {"2001:db8::1", "blocked 2001:db8::1\n"},
      {"2001:DB8:0::1", "already blocked 2001:db8::1\n"},
      {"::", "won't block ::\n"},
      {"::1", "won't block ::1\n"},
      {"::2", "blocked ::2\n"},
      {"2001:db8::5", "won't block 2001:db8::5\n"},
      {"2001:db8::9", "won't block 2001:db8::9\n"},
      {"2001:db8::9", "won't block 2001:db8::9\n"},
      {"fe80::1", "won't block fe80::1\n"},
      {"febf:ffff::1", "won't block febf:ffff::1\n"},
      {"fec0::1", "blocked fec0::1\n"},  // past fe80::/10
      {"::ffff:127.0.0.1", "won't block ::ffff:127.0.0.1\n"},
      {"::ffff:0.1.2.3", "won't block ::ffff:0.1.2.3\n"},
      {"::ffff:0.0.0.0", "won't block ::ffff:0.0.0.0\n"},
      {"::ffff:10.0.0.5", "won't block ::ffff:10.0.0.5\n"},
      {"::ffff:1.2.3.4", "won't block ::ffff:1.2.3.4\n"},
      // A mapped address that may be banned is banned as IPv4, in the IPv4
      // record: the kernel never sees such a peer as IPv6.
      {"::ffff:192.0.2.10", "blocked 192.0.2.10\n"},  // own, but TEST-NET
      {"::ffff:198.51.100.1", "blocked 198.51.100.1\n"},
      {"::ffff:198.51.100.1", "already blocked 198.51.100.1\n"},
      {"::ffff:198.18.0.3", "error: ban of 198.18.0.3 failed: no such chain\n"},
      {"::10.0.0.5", "blocked ::a00:5\n"},  // not mapped
      {"2001:db8:bad::1", "error: ban of 2001:db8:bad::1 failed: no ip6tables\n"},
      {"2001:db8:bad::1", "error: ban of 2001:db8:bad::1 failed: no ip6tables\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ip);
    EXPECT_EQ(Decide6(r.ip), r.line);
  }
  // The mapped bans went to the IPv4 record, and a 4-byte request finds
  // them there; the failed bans left their records. A mapped -W address
  // protects its IPv4 address too.
  EXPECT_EQ(g_blocked.n, 2);
  EXPECT_EQ(Decide(Ip(198, 51, 100, 1)), "already blocked 198.51.100.1\n");
  EXPECT_EQ(Decide6("::ffff:198.51.100.77"), "won't block ::ffff:198.51.100.77\n");
  EXPECT_EQ(Decide(Ip(198, 51, 100, 77)), "won't block 198.51.100.77\n");
  EXPECT_EQ(RecordedIps(), (std::vector<uint32_t>{Ip(192, 0, 2, 10), Ip(198, 51, 100, 1),
                                                  Ip(198, 18, 0, 3)}));
  EXPECT_EQ(g_blocked6.n, 4);
  EXPECT_FALSE(ContainsIp6(&g_blocked6, Ip6Of("2001:db8:bad::1")));
  EXPECT_TRUE(ContainsIp6(&g_blocked6, Ip6Of("::2")));
  EXPECT_EQ(RecordedIp6s().size(), 6u);
}

// A network is refused when it holds any address that is never banned,
// and the line names that address: each kind of them at the network's
// first and at its last address, in the middle, and the networks just
// beside each, which are banned. A request inside a network banned before
// is "already blocked"; a wider one holding it is a ban of its own.
TEST_F(HandleNetRequestTest, DecisionOrder) {
  static uint32_t mine[] = {Ip(10, 0, 0, 5), Ip(10, 0, 0, 6), Ip(192, 0, 2, 10), 0};
  g_myips = mine;
  InsertInt(&g_whitelisted, static_cast<int>(Ip(1, 2, 3, 4)));
  InsertInt(&g_whitelisted, static_cast<int>(Ip(1, 2, 3, 7)));
  InsertInt(&g_whitelisted, static_cast<int>(Ip(203, 0, 113, 9)));
  InsertIp6(&g_whitelisted6, Ip6Of("::ffff:198.51.100.77"));

  const struct {
    const char* net;
    const char* line;
  } rows[] = {
      // The host's own addresses (the documentation ranges' excepted).
      {"10.0.0.4/31", "won't block 10.0.0.4/31: holds 10.0.0.5\n"},
      {"10.0.0.6/31", "won't block 10.0.0.6/31: holds 10.0.0.6\n"},
      {"10.0.0.0/29", "won't block 10.0.0.0/29: holds 10.0.0.5\n"},
      {"10.0.0.5/32", "won't block 10.0.0.5\n"},  // a /32 is the address
      {"10.0.0.2/31", "blocked 10.0.0.2/31\n"},
      {"10.0.0.8/29", "blocked 10.0.0.8/29\n"},
      {"192.0.2.0/24", "blocked 192.0.2.0/24\n"},
      // 0.0.0.0/8 and 127.0.0.0/8, inside the network and around it.
      {"0.0.0.0/0", "won't block 0.0.0.0/0: holds 0.0.0.0\n"},
      {"0.0.0.0/8", "won't block 0.0.0.0/8: holds 0.0.0.0\n"},
      {"0.255.255.254/31", "won't block 0.255.255.254/31: holds 0.255.255.254\n"},
      {"127.0.0.0/8", "won't block 127.0.0.0/8: holds 127.0.0.0\n"},
      {"124.0.0.0/6", "won't block 124.0.0.0/6: holds 127.0.0.0\n"},
      {"127.255.255.0/24", "won't block 127.255.255.0/24: holds 127.255.255.0\n"},
      {"126.0.0.0/8", "blocked 126.0.0.0/8\n"},
      {"128.0.0.0/8", "blocked 128.0.0.0/8\n"},
      // -W, and the IPv4 address of a mapped -W.
      {"1.2.3.4/31", "won't block 1.2.3.4/31: holds 1.2.3.4\n"},
      {"1.2.3.6/31", "won't block 1.2.3.6/31: holds 1.2.3.7\n"},
      {"1.0.0.0/8", "won't block 1.0.0.0/8: holds 1.2.3.4\n"},
      {"203.0.113.8/31", "won't block 203.0.113.8/31: holds 203.0.113.9\n"},
      {"1.2.3.0/30", "blocked 1.2.3.0/30\n"},
      {"1.2.3.8/29", "blocked 1.2.3.8/29\n"},
      {"198.51.100.76/31", "won't block 198.51.100.76/31: holds 198.51.100.77\n"},
      {"198.51.100.77/31", "won't block 198.51.100.76/31: holds 198.51.100.77\n"},
      {"198.51.100.78/31", "blocked 198.51.100.78/31\n"},
      // Bits below the prefix are cleared; the top of the space is no edge.
      {"100.65.1.2/16", "blocked 100.65.0.0/16\n"},
      {"255.255.255.0/24", "blocked 255.255.255.0/24\n"},
      // Inside a banned network, and around it.
      {"100.64.0.0/24", "blocked 100.64.0.0/24\n"},
      {"100.64.0.0/24", "already blocked 100.64.0.0/24\n"},
      {"100.64.0.9/32", "already blocked 100.64.0.9\n"},
      {"100.64.0.255/32", "already blocked 100.64.0.255\n"},
      {"100.64.0.128/25", "already blocked 100.64.0.128/25\n"},
      {"100.64.1.0/32", "blocked 100.64.1.0\n"},
      {"100.64.0.0/16", "blocked 100.64.0.0/16\n"},
      {"100.64.9.9/32", "already blocked 100.64.9.9\n"},
      {"192.0.2.1/33", "error: 192.0.2.1/33 is no network: an IPv4 prefix is at most 32 bits long\n"},
      {"192.0.2.1/255", "error: 192.0.2.1/255 is no network: an IPv4 prefix is at most 32 bits long\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.net);
    EXPECT_EQ(DecideNet(r.net), r.line);
  }
  // A 4-byte request inside a banned network finds it too.
  EXPECT_EQ(Decide(Ip(100, 64, 0, 77)), "already blocked 100.64.0.77\n");
  EXPECT_EQ(Decide(Ip(100, 63, 255, 255)), "blocked 100.63.255.255\n");
  // The back-end was asked for each new ban, the network with its length.
  ASSERT_EQ(g_recorded.size(), 14u);
  EXPECT_EQ(g_recorded[0].request.ip.ip, Ip(10, 0, 0, 2));
  EXPECT_EQ(g_recorded[0].request.ip.len, 31);
  EXPECT_EQ(g_recorded[13].request.ip.len, 32);
}

TEST_F(HandleNetRequestTest, DecisionOrder6) {
  static uint32_t mine[] = {Ip(10, 0, 0, 5), 0};
  g_myips = mine;
  static Ip6 mine6[] = {Ip6Of("2001:db8::5"), Ip6Of("2001:db8:1::"), 0};
  g_myips6 = mine6;
  InsertIp6(&g_whitelisted6, Ip6Of("2001:db8::9"));
  InsertIp6(&g_whitelisted6, Ip6Of("2001:db8:2::ffff"));
  InsertIp6(&g_whitelisted6, Ip6Of("::ffff:198.51.100.77"));

  const struct {
    const char* net;
    const char* line;
  } rows[] = {
      {"2001:db8::/64", "won't block 2001:db8::/64: holds 2001:db8::5\n"},
      {"2001:db8::4/127", "won't block 2001:db8::4/127: holds 2001:db8::5\n"},
      {"2001:db8:1::/48", "won't block 2001:db8:1::/48: holds 2001:db8:1::\n"},
      {"2001:db8::6/127", "blocked 2001:db8::6/127\n"},
      {"2001:db8::8/127", "won't block 2001:db8::8/127: holds 2001:db8::9\n"},
      {"2001:db8:2::fffe/127", "won't block 2001:db8:2::fffe/127: holds 2001:db8:2::ffff\n"},
      {"2001:db8:2::ffff/128", "won't block 2001:db8:2::ffff\n"},
      {"2001:db8:2::1:0/112", "blocked 2001:db8:2::1:0/112\n"},
      // ::, ::1 and fe80::/10.
      {"::/0", "won't block ::/0: holds ::\n"},
      {"::/127", "won't block ::/127: holds ::\n"},
      {"::1/128", "won't block ::1\n"},
      {"::2/127", "blocked ::2/127\n"},
      {"fe80::/10", "won't block fe80::/10: holds fe80::\n"},
      {"fe00::/7", "won't block fe00::/7: holds fe80::\n"},
      {"febf:ffff:ffff:ffff::/64", "won't block febf:ffff:ffff:ffff::/64: holds febf:ffff:ffff:ffff::\n"},
      {"fe40::/10", "blocked fe40::/10\n"},
      {"fec0::/10", "blocked fec0::/10\n"},
      // The mapped forms of the IPv4 addresses never banned; a mapped
      // network that may be banned is the IPv4 network.
      {"::ffff:0:0/96", "won't block ::ffff:0.0.0.0/96: holds ::ffff:0.0.0.0\n"},
      {"::ffff:0:0/95", "won't block ::fffe:0:0/95: holds ::ffff:0.0.0.0\n"},
      {"::ffff:127.0.0.0/104", "won't block ::ffff:127.0.0.0/104: holds ::ffff:127.0.0.0\n"},
      {"::ffff:10.0.0.4/127", "won't block ::ffff:10.0.0.4/127: holds ::ffff:10.0.0.5\n"},
      {"::ffff:198.51.100.0/120", "won't block ::ffff:198.51.100.0/120: holds ::ffff:198.51.100.77\n"},
      {"::ffff:198.51.100.78/127", "blocked 198.51.100.78/31\n"},
      {"::ffff:198.18.5.0/120", "blocked 198.18.5.0/24\n"},
      {"::fffe:0:0/96", "blocked ::fffe:0:0/96\n"},
      // Inside a banned network.
      {"2001:db8:aa::/48", "blocked 2001:db8:aa::/48\n"},
      {"2001:db8:aa:1::/64", "already blocked 2001:db8:aa:1::/64\n"},
      {"2001:db8:aa:ffff:ffff:ffff:ffff:ffff/128", "already blocked 2001:db8:aa:ffff:ffff:ffff:ffff:ffff\n"},
      {"2001:db8:ab::/128", "blocked 2001:db8:ab::\n"},
      {"2001:db8::/129", "error: 2001:db8::/129 is no network: an IPv6 prefix is at most 128 bits long\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.net);
    EXPECT_EQ(DecideNet(r.net), r.line);
  }
  EXPECT_EQ(Decide6("2001:db8:aa::1"), "already blocked 2001:db8:aa::1\n");
  EXPECT_EQ(Decide(Ip(198, 51, 100, 79)), "already blocked 198.51.100.79\n");
}

// With -N every IPv6 ban covers its network of that length, unless that
// network holds an address never banned: then the request stays as it
// came. IPv4 bans, mapped ones too, and wider networks are left alone.
TEST_F(HandleNetRequestTest, IPv6BansCoverTheirNetworkWithN) {
  static Ip6 mine6[] = {Ip6Of("2001:db8::5"), 0};
  g_myips6 = mine6;
  g_ipv6_net_len = 64;
  EXPECT_EQ(Decide6("2001:db8:cc::1"), "blocked 2001:db8:cc::/64\n");
  EXPECT_EQ(Decide6("2001:db8:cc::ffff:2"), "already blocked 2001:db8:cc::/64\n");
  EXPECT_EQ(Decide6("2001:db8::7"), "blocked 2001:db8::7\n");
  EXPECT_EQ(Decide6("2001:db8::5"), "won't block 2001:db8::5\n");
  EXPECT_EQ(Decide6("fe80::1"), "won't block fe80::1\n");
  EXPECT_EQ(Decide6("::ffff:198.51.100.1"), "blocked 198.51.100.1\n");
  EXPECT_EQ(DecideNet("2001:db8:dd::/48"), "blocked 2001:db8:dd::/48\n");
  EXPECT_EQ(DecideNet("2001:db8:ee::1/100"), "blocked 2001:db8:ee::/64\n");
  g_ipv6_net_len = 0;
  EXPECT_EQ(Decide6("2001:db8:ff::1"), "blocked 2001:db8:ff::1\n");
}

// A failed network ban leaves the record, so the next request asks again;
// a fleet's network comes with its seconds, and a network request with
// seconds is no local request.
TEST_F(HandleNetRequestTest, FailuresAndTheFleet) {
  EXPECT_EQ(DecideNet("198.18.0.0/24"), "error: ban of 198.18.0.0/24 failed: no such chain\n");
  EXPECT_EQ(DecideNet("198.18.0.0/24"), "error: ban of 198.18.0.0/24 failed: no such chain\n");
  EXPECT_EQ(Decide(Ip(198, 18, 0, 1)), "error: ban of 198.18.0.1 failed: no such chain\n");
  std::string text = LoggedText([] {
    HandleFleetRequest(NetDatagram("2001:db8:77::/64", true, 90));
    HandleFleetRequest(NetDatagram("::ffff:192.0.2.0/120", true, 30));
    HandleFleetRequest(NetDatagram("2001:db8:78::/129", true, 30));
    HandleNetRequest(NetDatagram("2001:db8:79::/64", true, 30));
    HandleFleetRequest(NetDatagram("2001:db8:7a::/64"));
  });
  EXPECT_EQ(text,
            "blocked 2001:db8:77::/64\nblocked 192.0.2.0/24\n"
            "error: 2001:db8:78::/129 is no network: an IPv6 prefix is at most 128 bits long\n");
  ASSERT_EQ(g_recorded.size(), 5u);
  EXPECT_TRUE(g_recorded[3].request.from_fleet);
  EXPECT_EQ(g_recorded[3].request.fleet_secs, 90u);
  EXPECT_EQ(g_recorded[3].request.ip.len, 64);
  EXPECT_EQ(g_recorded[4].request.ip.len, 24);
}

// A fleet request for an IPv4-mapped address (another host, or whatever
// wrote the stream, may give that form) is the IPv4 ban with its lifetime,
// as a local request for it would be: an IPv6 element would never match.
TEST_F(HandleFleetRequestTest, MappedAddressIsTheIpv4Ban) {
  static uint32_t mine[] = {Ip(10, 0, 0, 5), 0};
  g_myips = mine;
  const unsigned char mapped[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 77,
                                    0, 0, 0, 60};
  const unsigned char own[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 5,
                                 0, 0, 0, 60};
  std::string text = LoggedText([&] {
    HandleFleetRequest(DecodeDatagram(mapped, sizeof mapped));
    HandleFleetRequest(DecodeDatagram(own, sizeof own));
  });
  EXPECT_EQ(text, "blocked 192.0.2.77\nwon't block ::ffff:10.0.0.5\n");
  EXPECT_EQ(RecordedIps(), (std::vector<uint32_t>{Ip(192, 0, 2, 77)}));
  ASSERT_EQ(g_recorded.size(), 1u);
  EXPECT_EQ(g_recorded[0].request.fleet_secs, 60u);
}

// An address the host gains is its own for the very next request, without
// the loop ever polling the address watch (as under a steady stream of
// requests). In a network namespace of its own, in a child process.
TEST_F(HandleRequestTest, AddressGainedJustBeforeIsOwn) {
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (system("ip link set lo up") != 0) _exit(77);
    WatchHostIps();
    g_myips = GetHostIps();
    g_myips6 = GetHostIps6();
    if (g_hostips_fd == -1 || !g_myips || !g_myips6) _exit(2);
    if (system("ip addr add 10.77.0.1/32 dev lo && ip addr add 2001:db8:77::1/128 dev lo") != 0) {
      _exit(3);
    }
    bool ok = Decide(Ip(10, 77, 0, 1)) == "won't block 10.77.0.1\n" &&
              Decide6("2001:db8:77::1") == "won't block 2001:db8:77::1\n" &&
              Decide(Ip(10, 77, 0, 2)) == "blocked 10.77.0.2\n";
    _exit(ok ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace of our own (root?)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a decision missed the new address, 2: no watch, 3: ip";
}

// A datagram socket pair: [0] is the daemon's end, [1] the sender's.
struct Pair {
  int fd[2] = {-1, -1};
  Pair() { socketpair(AF_UNIX, SOCK_DGRAM, 0, fd); }
  ~Pair() {
    close(fd[0]);
    close(fd[1]);
  }
  void Send(size_t size, char fill = '\x7f') {
    std::string data(size, fill);
    ASSERT_EQ(send(fd[1], data.data(), size, 0), static_cast<ssize_t>(size));
  }
};

// A signal seen before the first read still lets the loop decide what was
// queued by then (its senders were told it was sent), and nothing after:
// from then on a sender gets EPIPE. The loop hands back the signal's number
// for the shutdown to act on.
TEST_F(ReceiveRequestsTest, DecidesWhatIsQueuedWhenStoppedAndTakesNoMore) {
  Pair p;
  ASSERT_NE(p.fd[0], -1);
  p.Send(4);
  p.Send(4);
  g_shutdown = SIGTERM;
  WriteCapture capture(2);
  int sig = ReceiveRequests(p.fd[0]);
  std::vector<std::string> lines = LogMessages(capture.Finish());
  g_shutdown = 0;
  EXPECT_EQ(sig, SIGTERM);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "won't block 127.127.127.127\n");
  EXPECT_EQ(lines[1], "won't block 127.127.127.127\n");
  char one[4] = {};
  EXPECT_EQ(send(p.fd[1], one, 4, MSG_NOSIGNAL), -1);
  EXPECT_EQ(errno, EPIPE);
}

void StoreAlarm(int sig) { g_shutdown = sig; }

// Runs the receive loop on FD with errno preset to EDOM (standing for what
// an earlier step left behind) until a SIGALRM after MICROS ends it, the
// way a termination signal would. Returns the messages logged.
std::vector<std::string> LoopUntilAlarm(int fd, long micros) {
  struct sigaction sa = {}, old_sa;
  sa.sa_handler = StoreAlarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, &old_sa);
  struct itimerval once = {{0, 0}, {0, micros}};
  setitimer(ITIMER_REAL, &once, nullptr);
  WriteCapture capture(2);
  errno = EDOM;
  int sig = ReceiveRequests(fd);
  std::vector<std::string> lines = LogMessages(capture.Finish());
  sigaction(SIGALRM, &old_sa, nullptr);
  g_shutdown = 0;
  EXPECT_EQ(sig, SIGALRM);
  return lines;
}

// Odd sizes are reported with the count and the text of errno as it stood:
// a successful read leaves it alone. A zero request logs nothing. The loop
// goes on after each, and waits until a signal ends it. 4 and 16 bytes are
// requests, 5 and 17 networks; a longer datagram is reported with its whole length, whether
// the sender's credentials are received (-U) or not.
TEST_F(ReceiveRequestsTest, ReportsOddSizesAndGoesOn) {
  for (bool creds : {false, true}) {
    SCOPED_TRACE(creds ? "with credentials" : "without credentials");
    Pair p;
    ASSERT_NE(p.fd[0], -1);
    int on = 1;
    if (creds) {
      ASSERT_EQ(setsockopt(p.fd[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
    }
    g_sendercreds = creds;
    for (size_t size : {3, 6, 5, 4}) p.Send(size);
    p.Send(16, 0);
    for (size_t size : {18, 17, 100, 65536, 1}) p.Send(size, 0);
    std::vector<std::string> lines = LoopUntilAlarm(p.fd[0], 100000);
    g_sendercreds = false;
    std::string edom = strerror(EDOM);
    std::string from = creds ? " from uid " + std::to_string(getuid()) + " pid " +
                                   std::to_string(getpid())
                             : "";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "error: read unexpected size of 3: " + edom + "\n",
                         "error: read unexpected size of 6: " + edom + "\n",
                         // 5 bytes: a network, its length byte past 32
                         "error: 127.127.127.127/127 is no network: an IPv4 prefix is at most "
                         "32 bits long" + from + "\n",
                         // the 4 bytes 7f7f7f7f: 127.127.127.127, refused
                         "won't block 127.127.127.127" + from + "\n",
                         "won't block ::" + from + "\n",
                         "error: read unexpected size of 18: " + edom + "\n",
                         // 17 zero bytes: ::/0
                         "won't block ::/0: holds ::" + from + "\n",
                         "error: read unexpected size of 100: " + edom + "\n",
                         "error: read unexpected size of 65536: " + edom + "\n",
                         "error: read unexpected size of 1: " + edom + "\n",
                     }));
  }
}

// A datagram that comes while the loop waits finds errno as a blocking
// read would leave it: unchanged by the wait.
TEST_F(ReceiveRequestsTest, WaitingLeavesErrnoAlone) {
  Pair p;
  ASSERT_NE(p.fd[0], -1);
  pid_t sender = fork();
  if (sender == 0) {  // sends once the loop has long been waiting
    usleep(100000);
    _exit(send(p.fd[1], "123456", 6, 0) == 6 ? 0 : 1);
  }
  ASSERT_NE(sender, -1);
  std::vector<std::string> lines = LoopUntilAlarm(p.fd[0], 300000);
  int status;
  waitpid(sender, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"error: read unexpected size of 6: " +
                                             std::string(strerror(EDOM)) + "\n"}));
}

// A fleet request of the longest kind, an IPv6 address and its lifetime
// (20 bytes), is read whole: the lifetime is its last four bytes.
TEST_F(ReceiveRequestsTest, ReadsTheWholeLongestFleetRequest) {
  Pair p;
  ASSERT_NE(p.fd[0], -1);
  unsigned char req[20] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20,
                           0x01, 0x02, 0x03, 0x04};
  ASSERT_EQ(send(p.fd[1], req, sizeof req, 0), 20);
  std::vector<std::string> lines = LoopUntilAlarm(p.fd[0], 100000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "blocked 2001:db8::20\n");
  EXPECT_EQ(RecordedIp6s(), (std::vector<Ip6>{Ip6Of("2001:db8::20")}));
  ASSERT_EQ(g_recorded.size(), 1u);
  EXPECT_EQ(g_recorded[0].request.fleet_secs, 0x01020304u);
}

// A sender process: sends DATAGRAMS through FD, each whole, and returns
// its pid once it has ended.
pid_t SendFromChild(int fd, const std::vector<std::string>& datagrams) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& d : datagrams) {
      if (send(fd, d.data(), d.size(), 0) != static_cast<ssize_t>(d.size())) _exit(1);
    }
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0) << "a sender failed";
  return pid;
}

std::string Bytes4(unsigned a, unsigned b, unsigned c, unsigned d) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                     static_cast<char>(d)};
}

// Bursts that fill several receives of many datagrams each: requests of 4
// and 16 bytes, a network's of 5, fleet requests of 8 and 20, and
// datagrams of odd sizes (22, 3, a long one) among them, from two senders
// under -U. Each line
// names its request's own sender or its datagram's own size, in the order
// they were queued; a gathering back-end gets its bans across full
// receives and is flushed at each line of the loop's own and where the
// queue ran empty; each write of the lines ends with a whole line.
TEST_F(ReceiveRequestsTest, BurstsKeepEachDatagramsSizeAndSender) {
  UseRecordingBackend(true, true, true);
  Pair p;
  ASSERT_NE(p.fd[0], -1);
  int on = 1;
  ASSERT_EQ(setsockopt(p.fd[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
  // A socket pair's queue is bounded by the sender's buffer alone: room
  // for every datagram before the loop takes the first.
  int room = 8 << 20;
  setsockopt(p.fd[1], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
  g_sendercreds = true;

  std::vector<std::string> first, second;
  for (unsigned i = 0; i < 100; ++i) first.push_back(Bytes4(100, 64, 1, i));
  std::string v6(16, '\0');
  v6[0] = 0x20, v6[1] = 0x01, v6[2] = 0x0d, v6[3] = static_cast<char>(0xb8);
  std::string v6a = v6, v6b = v6;
  v6a[15] = 1;
  v6b[15] = 2;
  std::string fleet4 = Bytes4(100, 64, 2, 1) + Bytes4(0, 0, 0, 60);
  std::string fleet6 = v6 + Bytes4(0, 0, 0, 90);
  fleet6[15] = 3;
  std::string net = Bytes4(100, 64, 9, 0) + std::string(1, '\x18');  // /24
  second = {v6a, net, std::string(22, 'x'), Bytes4(100, 64, 2, 0),
            std::string(65536, 'x'), v6b, fleet4, fleet6, std::string(3, 'x')};
  for (unsigned i = 0; i < 70; ++i) second.push_back(Bytes4(100, 64, 3, i));
  second.push_back(Bytes4(127, 0, 0, 9));
  pid_t one = SendFromChild(p.fd[1], first);
  pid_t two = SendFromChild(p.fd[1], second);

  std::vector<std::string> writes;
  {
    struct sigaction sa = {}, old_sa;
    sa.sa_handler = StoreAlarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old_sa);
    struct itimerval once = {{0, 0}, {0, 200000}};
    setitimer(ITIMER_REAL, &once, nullptr);
    WriteCapture capture(2);
    errno = EDOM;
    EXPECT_EQ(ReceiveRequests(p.fd[0]), SIGALRM);
    writes = capture.Finish();
    sigaction(SIGALRM, &old_sa, nullptr);
    g_shutdown = 0;
  }
  g_sendercreds = false;
  for (const std::string& w : writes) EXPECT_EQ(w.back(), '\n') << "a write ends inside a line";

  std::string uid = " from uid " + std::to_string(getuid());
  std::string from1 = uid + " pid " + std::to_string(one) + "\n";
  std::string from2 = uid + " pid " + std::to_string(two) + "\n";
  std::string edom = strerror(EDOM);
  std::vector<std::string> want;
  for (unsigned i = 0; i < 100; ++i) want.push_back("blocked 100.64.1." + std::to_string(i) + from1);
  want.push_back("blocked 2001:db8::1" + from2);
  want.push_back("blocked 100.64.9.0/24" + from2);
  want.push_back("error: read unexpected size of 22: " + edom + "\n");
  want.push_back("blocked 100.64.2.0" + from2);
  want.push_back("error: read unexpected size of 65536: " + edom + "\n");
  want.push_back("blocked 2001:db8::2" + from2);
  want.push_back("blocked 100.64.2.1" + from2);
  want.push_back("blocked 2001:db8::3" + from2);
  want.push_back("error: read unexpected size of 3: " + edom + "\n");
  for (unsigned i = 0; i < 70; ++i) want.push_back("blocked 100.64.3." + std::to_string(i) + from2);
  want.push_back("won't block 127.0.0.9" + from2);
  EXPECT_EQ(LogMessages(writes), want);
  // The first 102 went across the first receive's 64; the last 70 ended
  // with the refusal's line.
  EXPECT_EQ(g_flushes, (std::vector<size_t>{102, 1, 3, 70}));
  ASSERT_EQ(g_recorded.size(), 176u);
  EXPECT_EQ(g_recorded[103].request.fleet_secs, 0u);
  EXPECT_EQ(g_recorded[104].request.fleet_secs, 60u);
  EXPECT_EQ(g_recorded[105].request.fleet_secs, 90u);
}

// The end of a burst with no line of the loop's own: the bans gathered go
// as the receive that found the queue empty ends, each receive of a full
// batch leaving them gathered.
TEST_F(ReceiveRequestsTest, AnEmptyQueueFlushesWhatWasGathered) {
  UseRecordingBackend(true, false, true);
  Pair p;
  ASSERT_NE(p.fd[0], -1);
  int room = 8 << 20;
  setsockopt(p.fd[1], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
  std::vector<std::string> burst;
  for (unsigned i = 0; i < 200; ++i) burst.push_back(Bytes4(100, 65, i / 250, i % 250));
  SendFromChild(p.fd[1], burst);
  std::vector<std::string> lines = LoopUntilAlarm(p.fd[0], 100000);
  EXPECT_EQ(lines.size(), 200u);
  EXPECT_EQ(g_flushes, (std::vector<size_t>{200}));
}

// A handler that logs (as the termination handler does) while a stream of
// requests keeps the loop busy: its line never comes among a turn's lines,
// which go out together, but in a write of its own between them. (Its
// first 200 lines only: the capture is read at the end and holds a few
// hundred writes.)
volatile sig_atomic_t g_ticks;
void OnTick(int) {
  if (g_ticks < 200) LOG("tick\n");
  g_ticks = g_ticks + 1;
}

TEST_F(ReceiveRequestsTest, HandlerLinesComeBetweenTurns) {
  UseRecordingBackend(true, false, true);
  constexpr unsigned kBans = 6000;
  Pair p;
  ASSERT_NE(p.fd[0], -1);
  pid_t sender = fork();
  if (sender == 0) {
    for (unsigned i = 0; i < kBans; ++i) {
      std::string d = Bytes4(100, 66, i / 250, i % 250);
      if (send(p.fd[1], d.data(), 4, 0) != 4) _exit(1);
    }
    // The stop, once all is queued: the loop decides what is queued.
    kill(getppid(), SIGALRM);
    _exit(0);
  }
  ASSERT_NE(sender, -1);
  // A timer of its own, fine-grained: it strikes in the middle of turns.
  struct sigaction sa = {}, old_sa;
  sa.sa_handler = OnTick;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR2, &sa, &old_sa);
  struct sigevent ev = {};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGUSR2;
  timer_t ticker;
  ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &ev, &ticker), 0);
  struct itimerspec every = {{0, 200000}, {0, 200000}};
  timer_settime(ticker, 0, &every, nullptr);
  g_ticks = 0;
  struct sigaction alarm_sa = {}, old_alarm;
  alarm_sa.sa_handler = StoreAlarm;
  sigemptyset(&alarm_sa.sa_mask);
  sigaction(SIGALRM, &alarm_sa, &old_alarm);
  WriteCapture capture(2);
  EXPECT_EQ(ReceiveRequests(p.fd[0]), SIGALRM);
  timer_delete(ticker);
  std::vector<std::string> writes = capture.Finish();
  sigaction(SIGUSR2, &old_sa, nullptr);
  sigaction(SIGALRM, &old_alarm, nullptr);
  g_shutdown = 0;
  int status = -1;
  waitpid(sender, &status, 0);
  EXPECT_EQ(status, 0);

  size_t ticks = 0, shared = 0;
  std::vector<std::string> bans;
  for (const std::string& w : writes) {
    std::vector<std::string> lines = LogMessages({w});
    for (const std::string& l : lines) {
      if (l == "tick\n") {
        ++ticks;
        shared += lines.size() > 1;
      } else {
        bans.push_back(l);
      }
    }
  }
  EXPECT_GT(ticks, 0u) << "the timer never struck";
  EXPECT_EQ(shared, 0u) << "a handler's line came among a turn's lines";
  ASSERT_EQ(bans.size(), kBans);
  for (unsigned i = 0; i < bans.size(); ++i) {
    ASSERT_EQ(bans[i], "blocked 100.66." + std::to_string(i / 250) + "." +
                           std::to_string(i % 250) + "\n");
  }
}

// Under a steady stream of requests the loop never waits, yet it reads a
// notice of changed addresses within a few dozen requests and lists the
// host's addresses again, keeping those it had.
TEST_F(ReceiveRequestsTest, RefreshesHostAddressesUnderLoad) {
  Pair p, notices;
  ASSERT_NE(p.fd[0], -1);
  ASSERT_NE(notices.fd[0], -1);
  static uint32_t before[] = {Ip(198, 18, 7, 7), 0};
  g_myips = before;
  g_myips_owned = false;
  g_hostips_fd = notices.fd[0];
  notices.Send(20);
  for (int i = 0; i < 200; ++i) p.Send(4);  // 127.127.127.127, refused each time
  LoopUntilAlarm(p.fd[0], 100000);
  g_hostips_fd = -1;
  char buf[32];
  EXPECT_EQ(recv(notices.fd[0], buf, sizeof buf, MSG_DONTWAIT), -1) << "the notice was not read";
  EXPECT_TRUE(g_myips_owned);
  EXPECT_TRUE(IsMyIp(Ip(198, 18, 7, 7))) << "an address the host had was dropped";
  EXPECT_TRUE(IsMyIp(Ip(127, 0, 0, 1))) << "the list was not taken again";
}

}  // namespace
