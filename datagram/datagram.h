// The datagrams on dropmoatd's ban socket and on the socket its copies of
// new bans go to (-F): the one description of their bytes, and the one
// coder the daemon, the client and dropmoat-share all use.
//
// A datagram's kind is told by its length alone; every number is
// big-endian (network order):
//
//   kind          bytes  layout                      ban socket        copy socket (-F)
//   kIpv4          4     IPv4 address                a ban request     a ban, no lifetime
//   kIpv6         16     IPv6 address                a ban request     a ban, no lifetime
//   kIpv4Secs      8     IPv4 address, secs          a fleet's ban     a ban with lifetime
//   kIpv6Secs     20     IPv6 address, secs          a fleet's ban     a ban with lifetime
//   kIpv4Net       5     IPv4 address, len           a network's ban   a network, no lifetime
//   kIpv6Net      17     IPv6 address, len           a network's ban   a network, no lifetime
//   kIpv4NetSecs   9     IPv4 address, len, secs     a fleet's network a network with lifetime
//   kIpv6NetSecs  21     IPv6 address, len, secs     a fleet's network a network with lifetime
//
// secs is 4 bytes: on the ban socket the seconds the fleet's ban has left
// (0: no end); on the copy socket the daemon's ban lifetime (-T), which a
// copy carries only when bans expire. len is one byte, the network's
// prefix length: 0 to 32 after an IPv4 address, 0 to 128 after an IPv6
// one. The decoder hands on a len past that as it came (the daemon logs
// it as an error); the bits of the address below the prefix may be set
// (the daemon clears them). A network of the address's whole width (/32,
// /128) is that single address; the encoders write it in the short form.
// Every other length, 0 and anything longer than 21 included, is no
// datagram of ours.
#ifndef DROPMOAT_DATAGRAM_DATAGRAM_H_
#define DROPMOAT_DATAGRAM_DATAGRAM_H_

#include <cstddef>
#include <cstdint>

enum class DatagramKind {
  kInvalid,
  kIpv4,
  kIpv6,
  kIpv4Secs,
  kIpv6Secs,
  kIpv4Net,
  kIpv6Net,
  kIpv4NetSecs,
  kIpv6NetSecs,
};

// The longest datagram: an IPv6 address, its prefix length and seconds.
constexpr size_t kDatagramMaxBytes = 21;

struct Datagram {
  DatagramKind kind = DatagramKind::kInvalid;
  unsigned char addr[16] = {};  // network order; addr_len bytes of it used
  size_t addr_len = 0;          // 4 or 16; 0 when kInvalid
  uint32_t ipv4 = 0;            // an IPv4 address in host order, else 0
  bool has_secs = false;        // kIpv4Secs, kIpv6Secs, kIpv4NetSecs, kIpv6NetSecs
  uint32_t secs = 0;            // 0 without secs
  // The len byte of a network's kinds, as sent (it may exceed the
  // address's width: see DatagramPrefixFits); the address's width in bits
  // (32, 128) for the other kinds; 0 when kInvalid.
  unsigned prefix_len = 0;
};

// A datagram of LEN bytes at BUF. kind is kInvalid, and nothing else set,
// for any length but 4, 5, 8, 9, 16, 17, 20 or 21.
Datagram DecodeDatagram(const unsigned char* buf, size_t len);

// Whether D's prefix length fits its address (at most 32 bits for IPv4,
// 128 for IPv6); false for kInvalid.
bool DatagramPrefixFits(const Datagram& d);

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
// The network ADDR/PREFIX_LEN (kIpv4Net or kIpv6Net); the short form of
// EncodeAddress when PREFIX_LEN is the address's whole width, and 0 when
// it is wider than that.
size_t EncodeNetwork(const unsigned char* addr, size_t addr_len, unsigned prefix_len,
                     unsigned char* out);
// The same with SECS (kIpv4NetSecs or kIpv6NetSecs, or the short
// EncodeAddressSecs for a single address).
size_t EncodeNetworkSecs(const unsigned char* addr, size_t addr_len, unsigned prefix_len,
                         uint32_t secs, unsigned char* out);

#endif
