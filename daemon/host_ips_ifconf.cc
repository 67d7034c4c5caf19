#include "daemon/host_ips_ifconf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kIfName = 16;  // the interface name in front of each record

// Offsets inside a record, past the name: the socket address's length and
// family bytes (BSD layout), the IPv4 address of a sockaddr_in, and the
// IPv6 address of a sockaddr_in6 with its end.
constexpr size_t kSaLen = kIfName;
constexpr size_t kSaFamily = kIfName + 1;
constexpr size_t kLinuxFamily = kIfName;  // 16 bits, host order
constexpr size_t kIn4Addr = kIfName + 4;
constexpr size_t kIn6Addr = kIfName + 8;
constexpr size_t kIn6AddrEnd = kIn6Addr + 16;
constexpr size_t kSockaddrIn6Min = kIn6AddrEnd - kIfName;

constexpr unsigned kAfInet = 2;  // the same number on every host

struct Layout {
  size_t fixed;       // the size of every record, or 0 for sa_len-sized ones
  bool linux_family;  // the family is Linux's 16-bit field
  unsigned af_inet6;  // the host's AF_INET6, 0 when the records hold none
};

Layout LayoutOf(SysHost host) {
  switch (host) {
    case SysHost::kLinux:
      return {40, true, 0};
    case SysHost::kFreebsd:
      return {0, false, 28};
    case SysHost::kOpenbsd:
      return {0, false, 24};
    case SysHost::kMacos:
      return {0, false, 30};
    case SysHost::kNetbsd:
      return {144, false, 24};
  }
  return {40, true, 0};
}

uint32_t ReadBigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

Ip6 ReadIn6(const unsigned char* p) {
  unsigned char b[16];
  memcpy(b, p, 16);
  // fe80::/10: the BSD kernels keep the interface index in bytes 2 and 3.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) b[2] = b[3] = 0;
  return Ip6FromBytes(b);
}

}  // namespace

IfconfCount WalkHostIfconf(SysHost host, const unsigned char* buf, size_t len, uint32_t* out4,
                           Ip6* out6) {
  Layout layout = LayoutOf(host);
  IfconfCount n = {0, 0};
  size_t off = 0;
  while (off < len && len - off >= kMinIfconfRecord) {
    const unsigned char* rec = buf + off;
    size_t sa_len = rec[kSaLen];
    unsigned family = rec[kSaFamily];
    if (layout.linux_family) {
      uint16_t f;
      memcpy(&f, rec + kLinuxFamily, sizeof f);
      family = f;
    }
    if (family == kAfInet) {
      uint32_t ip = ReadBigEndian32(rec + kIn4Addr);
      if (out4 && ip) out4[n.n4++] = ip;
    } else if (layout.af_inet6 && family == layout.af_inet6 && sa_len >= kSockaddrIn6Min &&
               len - off >= kIn6AddrEnd) {
      Ip6 ip = ReadIn6(rec + kIn6Addr);
      if (out6 && ip) out6[n.n6++] = ip;
    }
    // At most 271 bytes: off stays far from overflowing, and a step past
    // len ends the walk.
    off += layout.fixed ? layout.fixed : kIfName + (sa_len < 16 ? 16 : sa_len);
  }
  return n;
}

unsigned char* ReadHostIfconf(size_t* len, int (*reader)(void* buf, int len)) {
  size_t size = kIfconfBuffer;
  for (;;) {
    auto* buf = static_cast<unsigned char*>(malloc(size));
    if (!buf) return nullptr;
    int rc = reader(buf, static_cast<int>(size));
    if (rc == -1) {
      int err = errno;
      free(buf);
      errno = err;
      return nullptr;
    }
    size_t got = rc < 0 ? 0 : static_cast<size_t>(rc);
    *len = got > size ? size : got;
    if (size - *len >= kMaxRecord || size * 2 > kIfconfLimit) return buf;
    free(buf);
    size *= 2;
  }
}
