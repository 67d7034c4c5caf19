#include "daemon/host_ips_route.h"

#include <cstdint>

namespace {

constexpr size_t kHeader = 4;  // msglen (2), version (1), type (1)

struct RouteFormat {
  unsigned version;        // RTM_VERSION
  unsigned char types[8];  // the types that tell of addresses, 0 ended
};

// FreeBSD, OpenBSD and macOS kept 4.4BSD's numbers: RTM_NEWADDR 0xc,
// RTM_DELADDR 0xd, RTM_IFINFO 0xe. NetBSD's RTM_IFINFO is 0x14; its
// address messages were 0xc, 0xd and RTM_CHGADDR 0x15 until they were
// given new numbers 0x16, 0x17 and 0x18, the old ones kept for old
// programs. Both readings are taken, as all of them are about addresses.
RouteFormat FormatOf(SysHost host) {
  switch (host) {
    case SysHost::kNetbsd:
      return {4, {0x0c, 0x0d, 0x14, 0x15, 0x16, 0x17, 0x18, 0}};
    case SysHost::kFreebsd:
    case SysHost::kOpenbsd:
    case SysHost::kMacos:
    case SysHost::kLinux:
      break;
  }
  return {5, {0x0c, 0x0d, 0x0e, 0}};
}

bool TellsOfAddrs(const RouteFormat& f, unsigned type) {
  for (const unsigned char* t = f.types; *t; ++t) {
    if (*t == type) return true;
  }
  return false;
}

}  // namespace

bool RouteMessagesTouchAddrs(SysHost host, const unsigned char* buf, size_t len) {
  RouteFormat f = FormatOf(host);
  size_t off = 0;
  while (len - off >= kHeader) {
    const unsigned char* m = buf + off;
    size_t msglen = m[0] | size_t{m[1]} << 8;  // x86-64: little-endian
    if (m[2] != f.version || TellsOfAddrs(f, m[3])) return true;
    if (msglen < kHeader) return true;     // no way to the next one
    if (msglen > len - off) return false;  // cut short: nothing follows
    off += msglen;
  }
  // A header cut short says nothing either way.
  return off < len;
}
