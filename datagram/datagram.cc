/*
 * Turns ban datagrams into Datagram values and back, without allocating or keeping state. Decoding
 * picks the kind from the length, then reads address, prefix byte and seconds in that order. The
 * encoders build on each other: each longer form appends to what a shorter one wrote and passes on
 * its 0 for failure.
 */
#include "datagram/datagram.h"

#include <cstring>

namespace {

// Each byte is widened before its shift; as a plain int, a first byte of 128 or more would
// overflow at << 24. Bytes 1, 2, 3, 4 give 0x01020304.
uint32_t ReadBe32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void WriteBe32(uint32_t v, unsigned char* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

}  // namespace

Datagram DecodeDatagram(const unsigned char* buf, size_t len) {
  Datagram d;
  bool net = false;
  switch (len) {
    case 4: d.kind = DatagramKind::kIpv4; d.addr_len = 4; break;
    case 16: d.kind = DatagramKind::kIpv6; d.addr_len = 16; break;
    case 8: d.kind = DatagramKind::kIpv4Secs; d.addr_len = 4; break;
    case 20: d.kind = DatagramKind::kIpv6Secs; d.addr_len = 16; break;
    case 5: d.kind = DatagramKind::kIpv4Net; d.addr_len = 4; net = true; break;
    case 17: d.kind = DatagramKind::kIpv6Net; d.addr_len = 16; net = true; break;
    case 9: d.kind = DatagramKind::kIpv4NetSecs; d.addr_len = 4; net = true; break;
    case 21: d.kind = DatagramKind::kIpv6NetSecs; d.addr_len = 16; net = true; break;
    default: return d;
  }
  memcpy(d.addr, buf, d.addr_len);
  if (d.addr_len == 4) d.ipv4 = ReadBe32(buf);
  size_t at = d.addr_len;
  // at moves past the prefix byte only for networks. With 21 bytes the prefix is buf[16] and the
  // seconds start at 17; with 5 bytes at ends at 5, so no seconds are read.
  d.prefix_len = net ? buf[at++] : static_cast<unsigned>(d.addr_len * 8);
  if (len > at) {
    d.has_secs = true;
    d.secs = ReadBe32(buf + at);
  }
  return d;
}

bool DatagramPrefixFits(const Datagram& d) {
  return d.kind != DatagramKind::kInvalid && d.prefix_len <= d.addr_len * 8;
}

size_t EncodeAddress(const unsigned char* addr, size_t addr_len, unsigned char* out) {
  if (addr_len != 4 && addr_len != 16) return 0;
  memcpy(out, addr, addr_len);
  return addr_len;
}

size_t EncodeIpv4(uint32_t ip, unsigned char* out) {
  WriteBe32(ip, out);
  return 4;
}

size_t EncodeAddressSecs(const unsigned char* addr, size_t addr_len, uint32_t secs,
                         unsigned char* out) {
  size_t n = EncodeAddress(addr, addr_len, out);
  if (n == 0) return 0;
  WriteBe32(secs, out + n);
  return n + 4;
}

size_t EncodeNetwork(const unsigned char* addr, size_t addr_len, unsigned prefix_len,
                     unsigned char* out) {
  // Tested before anything is written, and it keeps the cast to one byte below lossless, as 128 is
  // the widest prefix.
  if (prefix_len > addr_len * 8) return 0;
  if (prefix_len == addr_len * 8) return EncodeAddress(addr, addr_len, out);
  size_t n = EncodeAddress(addr, addr_len, out);
  if (n == 0) return 0;
  out[n] = static_cast<unsigned char>(prefix_len);
  return n + 1;
}

size_t EncodeNetworkSecs(const unsigned char* addr, size_t addr_len, unsigned prefix_len,
                         uint32_t secs, unsigned char* out) {
  size_t n = EncodeNetwork(addr, addr_len, prefix_len, out);
  if (n == 0) return 0;
  WriteBe32(secs, out + n);
  return n + 4;
}
