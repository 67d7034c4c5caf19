// The host's interface addresses as SIOCGIFCONF gives them, in the record
// layout of each kernel the daemon runs on:
// - Linux: fixed 40-byte records, the family a 16-bit field at offset 16;
//   only IPv4 addresses are listed (IPv6 ones come from /proc).
// - FreeBSD, OpenBSD, macOS: a 16-byte interface name, then the socket
//   address as it is, whose first byte is its length and second its family;
//   a record takes 16 + that length, and at least 32 bytes.
// - NetBSD: fixed records the size of its ifreq (144 bytes), the socket
//   address copied into the record at offset 16 as on the others.
// The BSDs list every address of every interface, link-layer ones too, each
// with the host's own family number.
#ifndef DROPMOAT_DAEMON_HOST_IPS_IFCONF_H_
#define DROPMOAT_DAEMON_HOST_IPS_IFCONF_H_

#include <cstddef>
#include <cstdint>

#include "daemon/ip6.h"
#include "sys/host.h"

// The first buffer holds 375 Linux records. A larger host is asked again
// with twice the room until the answer fits, up to 16 MiB (some 400,000
// records); past that the first 16 MiB of records are used.
constexpr size_t kIfconfBuffer = 15000;
constexpr size_t kIfconfLimit = size_t{1} << 24;
// The system writes only whole records and says how much it wrote: an
// answer that leaves less room than the largest record might have been cut.
constexpr size_t kMaxRecord = 16 + 255;
// The smallest record on every host: the name and a 16-byte socket address.
constexpr size_t kMinIfconfRecord = 32;

// How many addresses of each family a walk stored.
struct IfconfCount {
  size_t n4;
  size_t n6;
};

// Walks the records that HOST's SIOCGIFCONF left in buf[0, len). Each
// IPv4 address goes to OUT4 in host order, each IPv6 address to OUT6; either
// may be null to pass that family over, and each must have room for
// len / 32 values. Records of other families are passed over, and so are
// 0.0.0.0 and :: (which could not be told from a list's terminator). The
// walk never reads past len, whatever a record's length byte says: a
// record is examined only when its first 32 bytes lie within len (40 for
// an IPv6 address, whose socket address must also say that it holds one).
// A link-local IPv6 address is stored without the interface index that
// the BSD kernels keep in its third and fourth bytes.
IfconfCount WalkHostIfconf(SysHost host, const unsigned char* buf, size_t len, uint32_t* out4,
                           Ip6* out6);

// The records of this host's SIOCGIFCONF (READER, ReadInterfaceConf but in
// tests), asked again with a bigger buffer while the answer may have been
// cut: a heap buffer and in *LEN the bytes filled, or null with errno set.
unsigned char* ReadHostIfconf(size_t* len,
                              int (*reader)(void* buf, int len) = ReadInterfaceConf);

#endif
