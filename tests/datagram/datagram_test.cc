#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datagram/datagram.h"
#include "tests/support/hex.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Every kind, its exact bytes and what they decode to. The seconds run to
// both ends and across the byte with the top bit, where a signed read
// would go wrong; the addresses keep every byte distinct, so a byte read
// from the wrong place or in the wrong order shows.
struct Case {
  const char* hex;
  DatagramKind kind;
  const char* addr;  // hex
  uint32_t ipv4;
  bool has_secs;
  uint32_t secs;
  unsigned prefix_len;
  // What the decoded fields encode to, when not the same bytes: a network
  // as wide as its address is the address alone.
  const char* encoded = nullptr;
};

const Case kCases[] = {
    {"c0000201", DatagramKind::kIpv4, "c0000201", 0xC0000201, false, 0, 32},
    {"00000000", DatagramKind::kIpv4, "00000000", 0, false, 0, 32},
    {"ffffffff", DatagramKind::kIpv4, "ffffffff", 0xFFFFFFFF, false, 0, 32},
    {"20010db8000102030405060708090a0b", DatagramKind::kIpv6,
     "20010db8000102030405060708090a0b", 0, false, 0, 128},
    {"0102030400000000", DatagramKind::kIpv4Secs, "01020304", 0x01020304, true, 0, 32},
    {"0102030400000001", DatagramKind::kIpv4Secs, "01020304", 0x01020304, true, 1, 32},
    {"c633640780000000", DatagramKind::kIpv4Secs, "c6336407", 0xC6336407, true, 0x80000000, 32},
    {"c6336407ffffffff", DatagramKind::kIpv4Secs, "c6336407", 0xC6336407, true, 0xFFFFFFFF, 32},
    {"20010db8000102030405060708090a0b00000e10", DatagramKind::kIpv6Secs,
     "20010db8000102030405060708090a0b", 0, true, 3600, 128},
    {"00000000000000000000ffffc000024d0a0b0c0d", DatagramKind::kIpv6Secs,
     "00000000000000000000ffffc000024d", 0, true, 0x0A0B0C0D, 128},
    // Networks: the length byte right after the address, the seconds last.
    {"c633640018", DatagramKind::kIpv4Net, "c6336400", 0xC6336400, false, 0, 24},
    {"0000000000", DatagramKind::kIpv4Net, "00000000", 0, false, 0, 0},
    {"c63364071f", DatagramKind::kIpv4Net, "c6336407", 0xC6336407, false, 0, 31},
    {"c633640720", DatagramKind::kIpv4Net, "c6336407", 0xC6336407, false, 0, 32, "c6336407"},
    {"20010db8000102030405060708090a0b40", DatagramKind::kIpv6Net,
     "20010db8000102030405060708090a0b", 0, false, 0, 64},
    {"20010db8000102030405060708090a0b7f", DatagramKind::kIpv6Net,
     "20010db8000102030405060708090a0b", 0, false, 0, 127},
    {"20010db8000102030405060708090a0b80", DatagramKind::kIpv6Net,
     "20010db8000102030405060708090a0b", 0, false, 0, 128, "20010db8000102030405060708090a0b"},
    {"c633640018ffffffff", DatagramKind::kIpv4NetSecs, "c6336400", 0xC6336400, true,
     0xFFFFFFFF, 24},
    {"c633640720000000ff", DatagramKind::kIpv4NetSecs, "c6336407", 0xC6336407, true, 0xFF, 32,
     "c6336407000000ff"},
    {"20010db8000102030405060708090a0b3080000001", DatagramKind::kIpv6NetSecs,
     "20010db8000102030405060708090a0b", 0, true, 0x80000001, 48},
    {"20010db8000102030405060708090a0b0000000000", DatagramKind::kIpv6NetSecs,
     "20010db8000102030405060708090a0b", 0, true, 0, 0},
};

TEST(Datagram, EveryKindDecodesAndEncodesItsExactBytes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hex);
    std::vector<unsigned char> in = Bytes(c.hex);
    Datagram d = DecodeDatagram(in.data(), in.size());
    ASSERT_EQ(d.kind, c.kind);
    EXPECT_EQ(Hex(d.addr, d.addr_len), c.addr);
    EXPECT_EQ(d.ipv4, c.ipv4);
    EXPECT_EQ(d.has_secs, c.has_secs);
    EXPECT_EQ(d.secs, c.secs);
    EXPECT_EQ(d.prefix_len, c.prefix_len);
    EXPECT_TRUE(DatagramPrefixFits(d));

    // Encoded back from the decoded fields: the same bytes, and not one
    // byte written past them.
    unsigned char out[kDatagramMaxBytes + 4];
    memset(out, 0xAA, sizeof(out));
    size_t n = d.has_secs ? EncodeNetworkSecs(d.addr, d.addr_len, d.prefix_len, d.secs, out)
                          : EncodeNetwork(d.addr, d.addr_len, d.prefix_len, out);
    EXPECT_EQ(Hex(out, n), c.encoded ? c.encoded : c.hex);
    for (size_t i = n; i < sizeof(out); ++i) EXPECT_EQ(out[i], 0xAA) << "byte " << i;
    if (d.prefix_len == d.addr_len * 8) {
      memset(out, 0xAA, sizeof(out));
      n = d.has_secs ? EncodeAddressSecs(d.addr, d.addr_len, d.secs, out)
                     : EncodeAddress(d.addr, d.addr_len, out);
      EXPECT_EQ(Hex(out, n), c.encoded ? c.encoded : c.hex);
    }

    if (d.kind == DatagramKind::kIpv4) {
      memset(out, 0xAA, sizeof(out));
      ASSERT_EQ(EncodeIpv4(c.ipv4, out), 4u);
      EXPECT_EQ(Hex(out, 4), c.hex);
      EXPECT_EQ(out[4], 0xAA);
    }
  }
}

// Only the eight lengths are datagrams of ours: the empty one, the lengths
// between them and everything longer than the longest are refused,
// whatever the bytes say.
TEST(Datagram, EveryOtherLengthIsRefused) {
  unsigned char buf[4096];
  memset(buf, 0x5A, sizeof(buf));
  for (size_t len = 0; len <= sizeof(buf); ++len) {
    if (len == 4 || len == 5 || len == 8 || len == 9) continue;
    if (len == 16 || len == 17 || len == 20 || len == 21) continue;
    Datagram d = DecodeDatagram(buf, len);
    EXPECT_EQ(d.kind, DatagramKind::kInvalid) << len;
    EXPECT_EQ(d.addr_len, 0u) << len;
    EXPECT_FALSE(d.has_secs) << len;
    EXPECT_EQ(d.secs, 0u) << len;
    EXPECT_EQ(d.ipv4, 0u) << len;
    EXPECT_EQ(d.prefix_len, 0u) << len;
    EXPECT_FALSE(DatagramPrefixFits(d)) << len;
  }
  // An empty datagram may come with no buffer at all.
  EXPECT_EQ(DecodeDatagram(nullptr, 0).kind, DatagramKind::kInvalid);
}

// The encoders take only the two address sizes, and write nothing for
// any other.
TEST(Datagram, EncodersRefuseOtherAddressSizes) {
  const unsigned char addr[kDatagramMaxBytes + 1] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                     12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  for (size_t len : {size_t{0}, size_t{1}, size_t{3}, size_t{5}, size_t{8}, size_t{15},
                     size_t{17}, size_t{20}, size_t{21}}) {
    SCOPED_TRACE(len);
    unsigned char out[kDatagramMaxBytes];
    memset(out, 0xAA, sizeof(out));
    EXPECT_EQ(EncodeAddress(addr, len, out), 0u);
    EXPECT_EQ(EncodeAddressSecs(addr, len, 60, out), 0u);
    EXPECT_EQ(EncodeNetwork(addr, len, 0, out), 0u);
    EXPECT_EQ(EncodeNetworkSecs(addr, len, 0, 60, out), 0u);
    for (unsigned char b : out) EXPECT_EQ(b, 0xAA);
  }
}

// A length byte past the address's width decodes as it came, so that the
// daemon can name it, but does not fit; one at the width does. The
// encoders refuse to write one past the width.
TEST(Datagram, PrefixLengthPastTheWidthDoesNotFit) {
  const struct {
    const char* hex;
    unsigned prefix_len;
    bool fits;
  } rows[] = {
      {"c633640021", 33, false},
      {"c6336400ff", 255, false},
      {"c633640021000000ff", 33, false},
      {"20010db8000102030405060708090a0b81", 129, false},
      {"20010db8000102030405060708090a0bff00000001", 255, false},
      {"20010db8000102030405060708090a0b80", 128, true},
      {"c633640020", 32, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hex);
    std::vector<unsigned char> in = Bytes(r.hex);
    Datagram d = DecodeDatagram(in.data(), in.size());
    EXPECT_NE(d.kind, DatagramKind::kInvalid);
    EXPECT_EQ(d.prefix_len, r.prefix_len);
    EXPECT_EQ(DatagramPrefixFits(d), r.fits);
    unsigned char out[kDatagramMaxBytes];
    memset(out, 0xAA, sizeof(out));
    EXPECT_EQ(EncodeNetwork(d.addr, d.addr_len, d.prefix_len, out) != 0, r.fits);
    EXPECT_EQ(EncodeNetworkSecs(d.addr, d.addr_len, d.prefix_len, 1, out) != 0, r.fits);
    if (!r.fits) {
      for (unsigned char b : out) EXPECT_EQ(b, 0xAA);
    }
  }
}

// The longest datagram fills kDatagramMaxBytes exactly.
TEST(Datagram, LongestFillsTheMaximum) {
  unsigned char addr[16] = {};
  unsigned char out[kDatagramMaxBytes];
  EXPECT_EQ(EncodeNetworkSecs(addr, sizeof(addr), 64, 1, out), kDatagramMaxBytes);
  EXPECT_EQ(DecodeDatagram(out, kDatagramMaxBytes).kind, DatagramKind::kIpv6NetSecs);
  EXPECT_EQ(EncodeAddressSecs(addr, sizeof(addr), 1, out), 20u);
}

}  // namespace
