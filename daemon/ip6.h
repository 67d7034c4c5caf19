// IPv6 addresses as the daemon holds them: one unsigned 128-bit value whose
// most significant byte is the address's first byte, just as an IPv4
// address is a 32-bit value with its first octet on top. Numeric order is
// then the order of the address bytes, and prefixes are plain shifts.
// A ban request, and every kernel interface, carries the 16 bytes in
// network order; Ip6FromBytes and Ip6ToBytes convert between the two.
#ifndef DROPMOAT_DAEMON_IP6_H_
#define DROPMOAT_DAEMON_IP6_H_

using Ip6 = unsigned __int128;

inline Ip6 Ip6FromBytes(const unsigned char b[16]) {
  Ip6 ip = 0;
  for (int i = 0; i < 16; ++i) ip = ip << 8 | b[i];
  return ip;
}

inline void Ip6ToBytes(Ip6 ip, unsigned char b[16]) {
  for (int i = 15; i >= 0; --i) {
    b[i] = static_cast<unsigned char>(ip);
    ip >>= 8;
  }
}

// The IPv4-mapped address ::ffff:a.b.c.d of IPV4 (host order).
inline Ip6 Ip6Mapped(unsigned ipv4) {
  return Ip6{0xFFFF} << 32 | ipv4;
}

inline bool IsIp6Mapped(Ip6 ip) {
  return ip >> 32 == 0xFFFF;
}

#endif
