#include "datagram/datagram.h"

#include <cstring>

namespace {

uint32_t ReadBe32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void WriteBe32(uint32_t v, unsigned char* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

}  // namespace

Datagram DecodeDatagram(const unsigned char* buf, size_t len) {
  Datagram d;
  switch (len) {
    case 4: d.kind = DatagramKind::kIpv4; d.addr_len = 4; break;
    case 16: d.kind = DatagramKind::kIpv6; d.addr_len = 16; break;
    case 8: d.kind = DatagramKind::kIpv4Secs; d.addr_len = 4; break;
    case 20: d.kind = DatagramKind::kIpv6Secs; d.addr_len = 16; break;
    default: return d;
  }
  memcpy(d.addr, buf, d.addr_len);
  if (d.addr_len == 4) d.ipv4 = ReadBe32(buf);
  if (len > d.addr_len) {
    d.has_secs = true;
    d.secs = ReadBe32(buf + d.addr_len);
  }
  return d;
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
