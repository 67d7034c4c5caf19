// The BSD routing messages for address changes: struct ifa_msghdr, then
// the sockaddrs of its ifam_addrs bits in the order of the bits
// (RTA_NETMASK 0x4, RTA_IFP 0x10, RTA_IFA 0x20, RTA_BRD 0x80), each
// rounded up to a long. No real program here reads a routing socket, so
// all of this rests on the documents:
//
// FreeBSD (route(4), net/if.h, net/route.h; Go's ztypes_freebsd_amd64.go
// and zerrors_freebsd_amd64.go): u_short ifam_msglen; u_char
// ifam_version; u_char ifam_type; int ifam_addrs @4; int ifam_flags @8;
// u_short ifam_index @12; int ifam_metric @16 (20 bytes); RTM_VERSION 5;
// RTM_NEWADDR 0xc, RTM_DELADDR 0xd.
//
// NetBSD (Go's syscall/ztypes_netbsd_amd64.go and zerrors_netbsd_amd64.go,
// and x/net/route's zsys_netbsd.go and interface_classic.go, which reads
// the index at 16): the same head, then int ifam_metric @12, u_short
// ifam_index @16 (24 bytes); RTM_VERSION 4; RTM_NEWADDR 0xc, RTM_DELADDR
// 0xd. These are the messages of NetBSD 7's ABI, which later kernels keep
// sending to the programs built for it; the newer message types that
// NetBSD 8 added beside them are confirmed by no source here and are not
// made.
//
// The RTA_IFP sockaddr_dl is the interface's, as SIOCGIFCONF gives it;
// both kernels name the interface so in their address messages.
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

struct Layout {
  size_t header;
  uint8_t version;
  size_t index_at;
};

Layout LayoutOf(Personality p) {
  if (p == Personality::kNetBsd) return {24, 4, 16};
  return {20, 5, 12};
}

std::vector<uint8_t> Sockaddr(Personality p, int family, const uint8_t *addr) {
  std::vector<uint8_t> s(family == 2 ? 16 : 28, 0);
  s[0] = static_cast<uint8_t>(s.size());
  s[1] = static_cast<uint8_t>(BsdSocketDomain(p, family));
  memcpy(&s[family == 2 ? 4 : 8], addr, family == 2 ? 4 : 16);
  return s;
}

std::vector<uint8_t> Mask(Personality p, int family, int prefix) {
  uint8_t m[16] = {};
  for (int i = 0; i < prefix && i < 128; i++) m[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return Sockaddr(p, family, m);
}

void Append(std::vector<uint8_t> &out, const std::vector<uint8_t> &sa) {
  size_t at = out.size();
  out.resize(at + ((sa.size() + 7) & ~size_t{7}), 0);
  memcpy(&out[at], sa.data(), sa.size());
}

}  // namespace

std::vector<uint8_t> BsdRouteMessages(Personality p, const uint8_t *nl, size_t n, const std::vector<IfAddr> &links) {
  Layout l = LayoutOf(p);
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
    const IfAddr *link = nullptr;
    for (const IfAddr &x : links)
      if (x.index == static_cast<int>(index)) link = &x;
    std::vector<uint8_t> msg(l.header, 0);
    int32_t addrs = 0x4 | (link ? 0x10 : 0) | 0x20 | (broadcast ? 0x80 : 0);
    msg[2] = l.version;
    msg[3] = type == 20 ? 0xc : 0xd;  // RTM_NEWADDR, RTM_DELADDR
    memcpy(&msg[4], &addrs, 4);
    uint16_t idx = static_cast<uint16_t>(index);
    memcpy(&msg[l.index_at], &idx, 2);
    Append(msg, Mask(p, family, prefix));
    if (link) Append(msg, BsdIfSockaddr(p, *link));
    Append(msg, Sockaddr(p, family, ifa));
    if (broadcast) Append(msg, Sockaddr(p, family, broadcast));
    uint16_t total = static_cast<uint16_t>(msg.size());
    memcpy(&msg[0], &total, 2);
    out.insert(out.end(), msg.begin(), msg.end());
  }
  return out;
}

}  // namespace bsdk
