/*
 * Feeds handmade routing-socket messages to the code that decides whether a read tells of an
 * address change, then to the refresh that acts on the answer. Tables of Msg rows become raw bytes
 * through Bytes; the first two tests hand these straight to RouteMessagesTouchAddrs, the last
 * sends them over a datagram socket pair to RefreshHostIps. That last test borrows g_myips,
 * g_myips_owned and g_hostips_fd and puts them back after each row.
 */
#include "daemon/host_ips_route.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon/host_ips.h"
#include "tests/support/host_for_test.h"

namespace {

// One routing message: the header (length, version, type) and LEN - 4
// bytes of body, or a header that claims LEN while BODY bytes follow.
struct Msg {
  unsigned len;
  unsigned version;
  unsigned type;
  int body = -1;  // bytes written after the header; -1: len - 4
};

// Lays the messages end to end, the 16-bit length low byte first: {152, 5, kAdd} becomes 0x98 0x00
// 0x05 0x01 and 148 filler bytes.
std::vector<unsigned char> Bytes(const std::vector<Msg>& msgs) {
  std::vector<unsigned char> out;
  for (const Msg& m : msgs) {
    out.push_back(static_cast<unsigned char>(m.len));
    out.push_back(static_cast<unsigned char>(m.len >> 8));
    out.push_back(static_cast<unsigned char>(m.version));
    out.push_back(static_cast<unsigned char>(m.type));
    // A length below 4 needs an explicit body, since len - 4 is unsigned and would wrap to a huge
    // count.
    size_t body = m.body >= 0 ? static_cast<size_t>(m.body) : m.len - 4;
    out.insert(out.end(), body, 0x5A);
  }
  return out;
}

// Type numbers from each system's net/route.h.
constexpr unsigned kAdd = 0x1, kMiss = 0x7, kNewAddr = 0xc, kDelAddr = 0xd, kIfInfo = 0xe;
constexpr unsigned kFbIfAnnounce = 0x11, kObIfAnnounce = 0xf;
constexpr unsigned kNbIfInfo = 0x14, kNbNewAddr = 0x16, kNbDelAddr = 0x17, kNbChgAddr = 0x18;

TEST(RouteMessagesTouchAddrs, TellsAddressChangesByEachHostsNumbers) {
  const SysHost fb = SysHost::kFreebsd, nb = SysHost::kNetbsd, ob = SysHost::kOpenbsd,
                mac = SysHost::kMacos;
  // A message whose version is not the host's own (4 on NetBSD, 5 on the others here) counts as a
  // change even when its type is a mere route.
  const struct {
    const char* name;
    SysHost host;
    std::vector<Msg> msgs;
    bool touches;
  } rows[] = {
      {"FreeBSD new address", fb, {{20, 5, kNewAddr}}, true},
      {"FreeBSD address gone", fb, {{20, 5, kDelAddr}}, true},
      {"FreeBSD link state", fb, {{168, 5, kIfInfo}}, true},
      {"FreeBSD routes only", fb, {{152, 5, kAdd}, {152, 5, kMiss}}, false},
      {"FreeBSD interface announce", fb, {{24, 5, kFbIfAnnounce}}, false},
      {"FreeBSD route, then an address", fb, {{152, 5, kAdd}, {20, 5, kDelAddr}}, true},
      {"NetBSD's numbers mean nothing on FreeBSD", fb,
       {{20, 5, kNbIfInfo}, {20, 5, kNbNewAddr}, {20, 5, kNbChgAddr}}, false},
      {"NetBSD new address", nb, {{24, 4, kNbNewAddr}}, true},
      {"NetBSD address gone", nb, {{24, 4, kNbDelAddr}}, true},
      {"NetBSD address changed", nb, {{24, 4, kNbChgAddr}}, true},
      {"NetBSD link state", nb, {{152, 4, kNbIfInfo}}, true},
      {"NetBSD old address numbers", nb, {{24, 4, kNewAddr}, {24, 4, 0x15}}, true},
      {"NetBSD routes and announce", nb, {{120, 4, kAdd}, {120, 4, kMiss}, {24, 4, 0x10}}, false},
      {"OpenBSD new address", ob, {{24, 5, kNewAddr}}, true},
      {"OpenBSD link state", ob, {{248, 5, kIfInfo}}, true},
      {"OpenBSD announce", ob, {{24, 5, kObIfAnnounce}}, false},
      {"macOS address gone", mac, {{20, 5, kDelAddr}}, true},
      {"macOS route", mac, {{92, 5, kAdd}}, false},
      {"another version", fb, {{152, 4, kAdd}}, true},
      {"NetBSD reads FreeBSD's version as another", nb, {{152, 5, kAdd}}, true},
      {"nothing read", fb, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<unsigned char> buf = Bytes(row.msgs);
    EXPECT_EQ(RouteMessagesTouchAddrs(row.host, buf.data(), buf.size()), row.touches);
  }
}

// What a read left that is not whole: the walk never goes past it, and what
// it cannot read counts as a change.
TEST(RouteMessagesTouchAddrs, BoundedAgainstLyingLengths) {
  // A cut message is still judged by its type, as its four header bytes are there. A claimed 60000
  // swallows the 20-byte address message behind it, so the walk ends without seeing that one.
  const SysHost fb = SysHost::kFreebsd;
  const struct {
    const char* name;
    std::vector<Msg> msgs;
    bool touches;
  } rows[] = {
      {"length 0", {{0, 5, kAdd, 16}}, true},
      {"length 3", {{3, 5, kAdd, 16}}, true},
      {"route cut short", {{152, 5, kAdd, 20}}, false},
      {"address message cut short", {{152, 5, kNewAddr, 20}}, true},
      {"length past the end hides what follows", {{60000, 5, kAdd, 0}, {20, 5, kNewAddr}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<unsigned char> buf = Bytes(row.msgs);
    EXPECT_EQ(RouteMessagesTouchAddrs(fb, buf.data(), buf.size()), row.touches);
  }
  // Three bytes of a header after a whole route.
  std::vector<unsigned char> buf = Bytes({{152, 5, kAdd}});
  // The tail has a length and a version but no type byte, so it counts as a change; cutting back
  // to 152 bytes leaves only the whole route.
  buf.insert(buf.end(), {20, 0, 5});
  EXPECT_TRUE(RouteMessagesTouchAddrs(fb, buf.data(), buf.size()));
  buf.resize(152);
  EXPECT_FALSE(RouteMessagesTouchAddrs(fb, buf.data(), buf.size()));
}

// RefreshHostIps on a routing socket: the addresses are listed again (a new
// list in g_myips) only after a read that tells of an address.
TEST(RefreshHostIps, ListsAgainOnlyForAddressMessagesOnTheBsds) {
  ForcedHost forced(SysHost::kFreebsd);
  const struct {
    const char* name;
    // Each inner vector is one datagram; SOCK_DGRAM keeps the bounds, so a row's two messages
    // arrive in separate reads.
    std::vector<std::vector<Msg>> reads;
    bool listed;
  } rows[] = {
      {"routes", {{{152, 5, kAdd}}, {{152, 5, kMiss}}}, false},
      {"a route, then an address", {{{152, 5, kAdd}}, {{20, 5, kNewAddr}}}, true},
      {"nothing", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    for (const auto& read : row.reads) {
      std::vector<unsigned char> buf = Bytes(read);
      ASSERT_EQ(send(sv[1], buf.data(), buf.size(), 0), static_cast<ssize_t>(buf.size()));
    }
    static uint32_t start[] = {0x0A000001, 0};
    uint32_t* saved = g_myips;
    bool saved_owned = g_myips_owned;
    int saved_fd = g_hostips_fd;
    g_myips = start;
    g_myips_owned = false;
    g_hostips_fd = sv[0];
    RefreshHostIps();
    // Compares pointers, not contents: a fresh list counts as listed again even if it holds the
    // same addresses.
    EXPECT_EQ(g_myips != start, row.listed);
    // Every message was read.
    char c;
    EXPECT_EQ(recv(sv[0], &c, 1, MSG_DONTWAIT), -1);
    if (g_myips != start) {
      // The address the host had stays protected.
      bool kept = false;
      for (const uint32_t* p = g_myips; *p; ++p) kept = kept || *p == 0x0A000001;
      EXPECT_TRUE(kept);
      free(g_myips);
    }
    // The globals go back before the sockets close, so g_hostips_fd is not left naming a closed
    // descriptor.
    g_myips = saved;
    g_myips_owned = saved_owned;
    g_hostips_fd = saved_fd;
    close(sv[0]);
    close(sv[1]);
  }
}

}  // namespace
