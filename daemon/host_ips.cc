#include "daemon/host_ips.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

uint32_t* g_myips;

namespace {

constexpr size_t kIfconfBuffer = 15000;
constexpr size_t kIfName = 16;        // interface name in front of each record
constexpr size_t kMinRecord = 32;     // name plus the smallest socket address
constexpr size_t kLinuxRecord = 40;   // name plus a union of socket addresses
constexpr size_t kAddrOffset = 20;    // IPv4 address inside a record
constexpr unsigned kBsdAfInet = 2;    // AF_INET on every BSD and on macOS

uint32_t ReadBigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

size_t WalkLinuxIfconf(const unsigned char* buf, size_t len, uint32_t* out) {
  size_t n = 0;
  for (size_t off = 0; off < len && len - off >= kMinRecord; off += kLinuxRecord) {
    sa_family_t family;
    memcpy(&family, buf + off + kIfName, sizeof family);
    if (family != AF_INET) continue;
    uint32_t ip = ReadBigEndian32(buf + off + kAddrOffset);
    if (ip) out[n++] = ip;
  }
  return n;
}

size_t WalkBsdIfconf(const unsigned char* buf, size_t len, uint32_t* out) {
  size_t n = 0;
  size_t off = 0;
  while (off < len && len - off >= kMinRecord) {
    size_t sa_len = buf[off + kIfName];
    unsigned family = buf[off + kIfName + 1];
    if (family == kBsdAfInet) {
      uint32_t ip = ReadBigEndian32(buf + off + kAddrOffset);
      if (ip) out[n++] = ip;
    }
    off += sa_len < 16 ? kMinRecord : kIfName + sa_len;
  }
  return n;
}

uint32_t* GetUnixIps() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd == -1) return nullptr;
  uint32_t* ips = nullptr;
  auto* buf = static_cast<unsigned char*>(malloc(kIfconfBuffer));
  if (buf) {
    struct ifconf ifc = {};
    ifc.ifc_len = kIfconfBuffer;
    ifc.ifc_buf = reinterpret_cast<char*>(buf);
    if (ioctl(fd, SIOCGIFCONF, &ifc) != -1) {
      size_t len = ifc.ifc_len < 0 ? 0 : static_cast<size_t>(ifc.ifc_len);
      if (len > kIfconfBuffer) len = kIfconfBuffer;
      ips = static_cast<uint32_t*>(malloc((len / kMinRecord + 1) * sizeof *ips));
      if (ips) {
#if defined(__linux__)
        size_t n = WalkLinuxIfconf(buf, len, ips);
#else
        size_t n = WalkBsdIfconf(buf, len, ips);
#endif
        ips[n] = 0;
      }
    }
  }
  int saved = errno;
  free(buf);
  close(fd);
  errno = saved;
  return ips;
}

uint32_t* GetHostIps() {
  return GetUnixIps();
}

bool IsTestnetIp(uint32_t ip) {
  uint32_t net = ip & 0xFFFFFF00u;
  return net == 0xC0000200u ||  // 192.0.2.0/24
         net == 0xC6336400u ||  // 198.51.100.0/24
         net == 0xCB007100u;    // 203.0.113.0/24
}

bool IsMyIp(uint32_t ip) {
  for (const uint32_t* p = g_myips; p && *p; ++p) {
    if (*p == ip) return !IsTestnetIp(ip);
  }
  return false;
}
