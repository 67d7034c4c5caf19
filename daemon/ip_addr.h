// The address a ban names, IPv4 or IPv6: what the receive loop hands the
// firewall back-ends and what their outcomes report. family says which of
// the two value fields holds it; the other is 0.
#ifndef DROPMOAT_DAEMON_IP_ADDR_H_
#define DROPMOAT_DAEMON_IP_ADDR_H_

#include <sys/socket.h>

#include <cstdint>

#include "daemon/ip6.h"

struct IpAddr {
  int family;   // AF_INET or AF_INET6
  uint32_t ip;  // AF_INET: host order, first octet most significant
  Ip6 ip6;      // AF_INET6: first byte most significant (ip6.h)
};

inline IpAddr Ipv4Addr(uint32_t ip) {
  return IpAddr{AF_INET, ip, 0};
}

inline IpAddr Ipv6Addr(Ip6 ip) {
  return IpAddr{AF_INET6, 0, ip};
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
