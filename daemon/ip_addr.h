// The address or network a ban names, IPv4 or IPv6: what the receive loop
// hands the firewall back-ends and what their outcomes report. family says
// which of the two value fields holds it; the other is 0. A network is its
// first address (the bits below the prefix clear) and its prefix length;
// a single address has the whole width, 32 or 128.
#ifndef DROPMOAT_DAEMON_IP_ADDR_H_
#define DROPMOAT_DAEMON_IP_ADDR_H_

#include <sys/socket.h>

#include <cstdint>

#include "daemon/ip6.h"

struct IpAddr {
  int family;   // AF_INET or AF_INET6
  uint32_t ip;  // AF_INET: host order, first octet most significant
  Ip6 ip6;      // AF_INET6: first byte most significant (ip6.h)
  int len;      // prefix length: 0 to 32 for AF_INET, 0 to 128 for AF_INET6
};

inline IpAddr Ipv4Addr(uint32_t ip) {
  return IpAddr{AF_INET, ip, 0, 32};
}

inline IpAddr Ipv6Addr(Ip6 ip) {
  return IpAddr{AF_INET6, 0, ip, 128};
}

// The masks of a prefix LEN long (0: none of the bits).
inline uint32_t Ipv4Mask(int len) {
  return len <= 0 ? 0 : ~uint32_t{0} << (32 - len);
}

inline Ip6 Ip6Mask(int len) {
  return len <= 0 ? 0 : ~Ip6{0} << (128 - len);
}

// The network IP/LEN, the bits of IP below the prefix cleared.
inline IpAddr Ipv4Net(uint32_t ip, int len) {
  return IpAddr{AF_INET, ip & Ipv4Mask(len), 0, len};
}

inline IpAddr Ipv6Net(Ip6 ip, int len) {
  return IpAddr{AF_INET6, 0, ip & Ip6Mask(len), len};
}

// The width of A's family: 32 or 128 bits.
inline int IpAddrWidth(IpAddr a) {
  return a.family == AF_INET6 ? 128 : 32;
}

// Whether A names more than one address.
inline bool IsNetwork(IpAddr a) {
  return a.len < IpAddrWidth(a);
}

// Stores the address in network order (as sockets and netlink carry it)
// and returns the number of bytes, 4 or 16.
inline int IpAddrBytes(IpAddr a, unsigned char out[16]) {
  if (a.family == AF_INET6) {
    Ip6ToBytes(a.ip6, out);
    return 16;
  }
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(a.ip >> (24 - 8 * i));
  return 4;
}

#endif
