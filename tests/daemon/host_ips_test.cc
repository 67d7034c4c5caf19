/*
 * Checks how interface-list buffers are turned into IPv4 addresses and how an address is matched
 * against the host's own. AddLinux and AddBsd append records in each layout, Walk runs a walker
 * over a chosen length of the buffer, and the tests compare the host-order addresses that come
 * out. The IsMyIp test swaps its own list into g_myips and restores the old one; the last test
 * asks the real machine.
 */
#include "daemon/host_ips.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// Bytes 20 to 23 hold the address in both layouts, high byte first: 16 bytes of name and 4 of
// family and port come before it.
void PutAddr(unsigned char* rec, uint32_t ip) {
  rec[20] = ip >> 24;
  rec[21] = ip >> 16;
  rec[22] = ip >> 8;
  rec[23] = ip;
}

// Linux: 16-byte name, then a 24-byte union whose first field is the
// host-order 16-bit family.
void AddLinux(std::vector<unsigned char>* buf, sa_family_t family, uint32_t ip) {
  size_t off = buf->size();
  buf->resize(off + 40);
  // Taken after the resize, which may move the buffer.
  unsigned char* rec = buf->data() + off;
  memcpy(rec, "eth0", 4);
  memcpy(rec + 16, &family, sizeof family);
  PutAddr(rec, ip);
}

// BSD and macOS: 16-byte name, then a socket address that starts with its
// own length and a one-byte family.
void AddBsd(std::vector<unsigned char>* buf, unsigned sa_len, unsigned family, uint32_t ip) {
  size_t off = buf->size();
  // A record has at least 32 bytes, so the address fits even with sa_len 0; an sa_len of 54 gives
  // 70.
  size_t size = sa_len < 16 ? 32 : 16 + sa_len;
  buf->resize(off + size);
  unsigned char* rec = buf->data() + off;
  memcpy(rec, "em0", 3);
  rec[16] = static_cast<unsigned char>(sa_len);
  rec[17] = static_cast<unsigned char>(family);
  PutAddr(rec, ip);
}

std::vector<uint32_t> Walk(size_t (*walk)(const unsigned char*, size_t, uint32_t*),
                           const std::vector<unsigned char>& buf, size_t len) {
  // A kept record needs 32 bytes, so len / 32 slots are enough and one is spare. The filler shows
  // up in the comparison if a walker counts an address it did not write.
  std::vector<uint32_t> out(len / 32 + 1, 0xDEADBEEF);
  size_t n = walk(buf.data(), len, out.data());
  out.resize(n);
  return out;
}

TEST(WalkLinuxIfconf, KeepsIpv4InOrderWithDuplicates) {
  std::vector<unsigned char> buf;
  AddLinux(&buf, AF_INET, Ip(127, 0, 0, 1));
  AddLinux(&buf, AF_INET6, Ip(1, 2, 3, 4));
  AddLinux(&buf, AF_INET, Ip(10, 0, 0, 5));
  AddLinux(&buf, AF_INET, Ip(10, 0, 0, 5));
  AddLinux(&buf, AF_INET, Ip(255, 255, 255, 255));
  EXPECT_EQ(Walk(WalkLinuxIfconf, buf, buf.size()),
            (std::vector<uint32_t>{Ip(127, 0, 0, 1), Ip(10, 0, 0, 5), Ip(10, 0, 0, 5),
                                   Ip(255, 255, 255, 255)}));
}

TEST(WalkLinuxIfconf, PassesOverZeroAddress) {
  std::vector<unsigned char> buf;
  AddLinux(&buf, AF_INET, 0);
  AddLinux(&buf, AF_INET, Ip(10, 0, 0, 5));
  EXPECT_EQ(Walk(WalkLinuxIfconf, buf, buf.size()), (std::vector<uint32_t>{Ip(10, 0, 0, 5)}));
}

TEST(WalkLinuxIfconf, ExaminesOnlyRecordsWhoseFirst32BytesFit) {
  std::vector<unsigned char> buf;
  AddLinux(&buf, AF_INET, Ip(10, 0, 0, 1));
  AddLinux(&buf, AF_INET, Ip(10, 0, 0, 2));
  // The second record starts at 40 and its first 32 bytes end at 72: hence one address at 71, two
  // at 72.
  const struct {
    size_t len;
    size_t count;
  } rows[] = {{0, 0}, {31, 0}, {32, 1}, {40, 1}, {71, 1}, {72, 2}, {80, 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE("len " + std::to_string(r.len));
    EXPECT_EQ(Walk(WalkLinuxIfconf, buf, r.len).size(), r.count);
  }
}

TEST(WalkBsdIfconf, StepsOverVariableRecords) {
  constexpr unsigned kLink = 18, kInet = 2, kInet6 = 28;
  std::vector<unsigned char> buf;
  AddBsd(&buf, 54, kLink, Ip(10, 10, 10, 10));    // 70-byte link-layer record
  AddBsd(&buf, 16, kInet, Ip(127, 0, 0, 1));      // 32 bytes
  AddBsd(&buf, 28, kInet6, Ip(10, 10, 10, 10));   // 44 bytes
  AddBsd(&buf, 0, 0, 0);                          // length below 16: 32 bytes
  AddBsd(&buf, 8, kInet, Ip(192, 168, 1, 2));     // short address, still 32
  AddBsd(&buf, 16, kInet, 0);                     // 0.0.0.0 passed over
  AddBsd(&buf, 16, kInet, Ip(10, 0, 0, 5));
  EXPECT_EQ(Walk(WalkBsdIfconf, buf, buf.size()),
            (std::vector<uint32_t>{Ip(127, 0, 0, 1), Ip(192, 168, 1, 2), Ip(10, 0, 0, 5)}));
}

TEST(WalkBsdIfconf, EndsAtRecordPastTheLength) {
  std::vector<unsigned char> buf;
  AddBsd(&buf, 16, 2, Ip(10, 0, 0, 1));
  AddBsd(&buf, 16, 2, Ip(10, 0, 0, 2));
  EXPECT_EQ(Walk(WalkBsdIfconf, buf, 63).size(), 1u);
  EXPECT_EQ(Walk(WalkBsdIfconf, buf, 64).size(), 2u);
  // A length field that claims more than is left must not carry the walk
  // past the end or wrap it around.
  std::vector<unsigned char> big;
  // Claims a 271-byte record while the walk gets 40 bytes: the address lies within them and is
  // kept, then the walk ends.
  AddBsd(&big, 255, 2, Ip(10, 0, 0, 3));
  EXPECT_EQ(Walk(WalkBsdIfconf, big, 40).size(), 1u);
}

TEST(IsTestnetIp, MatchesTheThreeDocumentationRanges) {
  const struct {
    uint32_t ip;
    bool testnet;
  } rows[] = {
      {Ip(192, 0, 2, 0), true},      {Ip(192, 0, 2, 255), true},
      {Ip(198, 51, 100, 7), true},   {Ip(203, 0, 113, 255), true},
      {Ip(192, 0, 3, 1), false},     {Ip(198, 51, 101, 0), false},
      {Ip(203, 0, 112, 255), false}, {Ip(192, 0, 1, 255), false},
      {0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ip);
    EXPECT_EQ(IsTestnetIp(r.ip), r.testnet);
  }
}

TEST(IsMyIp, OwnAddressesButNotTestnetOnes) {
  uint32_t list[] = {Ip(127, 0, 0, 1), Ip(10, 0, 0, 5), Ip(192, 0, 2, 10), 0};
  uint32_t* saved = g_myips;
  g_myips = list;
  EXPECT_TRUE(IsMyIp(Ip(127, 0, 0, 1)));
  EXPECT_TRUE(IsMyIp(Ip(10, 0, 0, 5)));
  EXPECT_FALSE(IsMyIp(Ip(10, 0, 0, 6)));
  EXPECT_FALSE(IsMyIp(Ip(192, 0, 2, 10)));
  EXPECT_FALSE(IsMyIp(0));
  uint32_t empty[] = {0};
  g_myips = empty;
  EXPECT_FALSE(IsMyIp(Ip(10, 0, 0, 5)));
  g_myips = saved;
}

TEST(GetUnixIps, ListEndsWithZero) {
  uint32_t* ips = GetUnixIps();
  ASSERT_NE(ips, nullptr);
  // The machine's addresses are unknown here, so the test looks just for the terminating zero,
  // within 10000 entries.
  size_t n = 0;
  while (ips[n] && n < 10000) ++n;
  EXPECT_LT(n, 10000u);
  free(ips);
}

}  // namespace
