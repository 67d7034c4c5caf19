// FreeBSD's routing messages for address changes, from route(4): struct
// ifa_msghdr { u_short ifam_msglen; u_char ifam_version; u_char ifam_type;
// int ifam_addrs; int ifam_flags; u_short ifam_index; int ifam_metric; }
// (20 bytes with the padding before ifam_metric), RTM_NEWADDR 0xc,
// RTM_DELADDR 0xd, RTA_NETMASK 0x4, RTA_IFA 0x20, RTA_BRD 0x80, the
// sockaddrs following in the order of their bits. RTM_VERSION 5 and the
// rounding of each sockaddr to a long (SA_SIZE) are from net/route.h
// alone; no real program here reads a routing socket, so all of this
// rests on the documents. NetBSD's routing messages are not translated.
//
// rtnetlink (linux/rtnetlink.h, linux/if_addr.h): nlmsghdr { u32 len; u16
// type; u16 flags; u32 seq; u32 pid; }, RTM_NEWADDR 20, RTM_DELADDR 21,
// ifaddrmsg { u8 family, prefixlen, flags, scope; u32 index; }, then
// rtattrs { u16 len, type } aligned to 4: IFA_ADDRESS 1, IFA_LOCAL 2,
// IFA_BROADCAST 4.
#include "tests/bsdkernel/route_socket.h"

#include <cstring>

namespace bsdk {
namespace {

std::vector<uint8_t> Sockaddr(int family, const uint8_t *addr) {
  std::vector<uint8_t> s(family == 2 ? 16 : 28, 0);
  s[0] = static_cast<uint8_t>(s.size());
  s[1] = static_cast<uint8_t>(BsdSocketDomain(Personality::kFreeBsd, family));
  memcpy(&s[family == 2 ? 4 : 8], addr, family == 2 ? 4 : 16);
  return s;
}

std::vector<uint8_t> Mask(int family, int prefix) {
  uint8_t m[16] = {};
  for (int i = 0; i < prefix && i < 128; i++) m[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return Sockaddr(family, m);
}

void Append(std::vector<uint8_t> &out, const std::vector<uint8_t> &sa) {
  size_t at = out.size();
  out.resize(at + ((sa.size() + 7) & ~size_t{7}), 0);
  memcpy(&out[at], sa.data(), sa.size());
}

}  // namespace

std::vector<uint8_t> FreeBsdRouteMessages(const uint8_t *nl, size_t n) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (n - at >= 16) {
    uint32_t len;
    uint16_t type;
    memcpy(&len, nl + at, 4);
    memcpy(&type, nl + at + 4, 2);
    if (len < 16 || len > n - at) break;
    const uint8_t *m = nl + at + 16;
    size_t mlen = len - 16;
    at += (len + 3) & ~size_t{3};
    if ((type != 20 && type != 21) || mlen < 8) continue;
    int family = m[0], prefix = m[1];
    uint32_t index;
    memcpy(&index, m + 4, 4);
    if (family != 2 && family != 10) continue;
    size_t alen = family == 2 ? 4 : 16;
    const uint8_t *address = nullptr, *local = nullptr, *broadcast = nullptr;
    for (size_t a = 8; mlen - a >= 4;) {
      uint16_t rlen, rtype;
      memcpy(&rlen, m + a, 2);
      memcpy(&rtype, m + a + 2, 2);
      if (rlen < 4 || rlen > mlen - a) break;
      if (rlen - 4u == alen) {
        if (rtype == 1) address = m + a + 4;
        if (rtype == 2) local = m + a + 4;
        if (rtype == 4) broadcast = m + a + 4;
      }
      a += (rlen + 3u) & ~3u;
    }
    const uint8_t *ifa = local ? local : address;
    if (!ifa) continue;
    std::vector<uint8_t> msg(20, 0);
    int32_t addrs = 0x4 | 0x20 | (broadcast ? 0x80 : 0);
    msg[2] = 5;                        // RTM_VERSION
    msg[3] = type == 20 ? 0xc : 0xd;   // RTM_NEWADDR, RTM_DELADDR
    memcpy(&msg[4], &addrs, 4);
    uint16_t idx = static_cast<uint16_t>(index);
    memcpy(&msg[12], &idx, 2);
    Append(msg, Mask(family, prefix));
    Append(msg, Sockaddr(family, ifa));
    if (broadcast) Append(msg, Sockaddr(family, broadcast));
    uint16_t total = static_cast<uint16_t>(msg.size());
    memcpy(&msg[0], &total, 2);
    out.insert(out.end(), msg.begin(), msg.end());
  }
  return out;
}

}  // namespace bsdk
