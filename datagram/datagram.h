// The datagrams on dropmoatd's ban socket and on the socket its copies of
// new bans go to (-F): the one description of their bytes, and the one
// coder the daemon, the client and dropmoat-share all use.
//
// A datagram's kind is told by its length alone; every number is
// big-endian (network order):
//
//   kind          bytes  layout                 ban socket        copy socket (-F)
//   kIpv4          4     IPv4 address           a ban request     a ban, no lifetime
//   kIpv6         16     IPv6 address           a ban request     a ban, no lifetime
//   kIpv4Secs      8     IPv4 address, secs     a fleet's ban     a ban with lifetime
//   kIpv6Secs     20     IPv6 address, secs     a fleet's ban     a ban with lifetime
//
// secs is 4 bytes: on the ban socket the seconds the fleet's ban has left
// (0: no end); on the copy socket the daemon's ban lifetime (-T), which a
// copy carries only when bans expire. Every other length, 0 and anything
// longer than 20 included, is no datagram of ours.
#ifndef DROPMOAT_DATAGRAM_DATAGRAM_H_
#define DROPMOAT_DATAGRAM_DATAGRAM_H_

#include <cstddef>
#include <cstdint>

enum class DatagramKind { kInvalid, kIpv4, kIpv6, kIpv4Secs, kIpv6Secs };

// The longest datagram: an IPv6 address and its seconds.
constexpr size_t kDatagramMaxBytes = 20;

struct Datagram {
  DatagramKind kind = DatagramKind::kInvalid;
  unsigned char addr[16] = {};  // network order; addr_len bytes of it used
  size_t addr_len = 0;          // 4 or 16; 0 when kInvalid
  uint32_t ipv4 = 0;            // an IPv4 address in host order, else 0
  bool has_secs = false;        // kIpv4Secs, kIpv6Secs
  uint32_t secs = 0;            // 0 without secs
};

// A datagram of LEN bytes at BUF. kind is kInvalid, and nothing else set,
// for any length but 4, 8, 16 or 20.
Datagram DecodeDatagram(const unsigned char* buf, size_t len);

// The encoders write into OUT, which has room for the datagram (any fits
// in kDatagramMaxBytes), and return its length; 0, nothing written, when
// ADDR_LEN is neither 4 nor 16.
//
// The address alone (kIpv4 or kIpv6): ADDR_LEN bytes in network order.
size_t EncodeAddress(const unsigned char* addr, size_t addr_len, unsigned char* out);
// An IPv4 address in host order (kIpv4), as the client's dotted quads are read.
size_t EncodeIpv4(uint32_t ip, unsigned char* out);
// The address and SECS (kIpv4Secs or kIpv6Secs), whatever SECS is.
size_t EncodeAddressSecs(const unsigned char* addr, size_t addr_len, uint32_t secs,
                         unsigned char* out);

#endif
