/*
 * Splits addresses into bytes for IpText and adds the prefix length for networks.
 */
#include "daemon/format_ip.h"

#include "iptext/ip_text.h"
#include "log/format.h"

char ipbuf[16];
char ip6buf[40];

char* FormatIp(uint32_t ip) {
  // Highest byte first: 0xC6336407 gives 198, 51, 100, 7.
  const unsigned char b[4] = {static_cast<unsigned char>(ip >> 24),
                              static_cast<unsigned char>(ip >> 16),
                              static_cast<unsigned char>(ip >> 8), static_cast<unsigned char>(ip)};
  return IpText(b, sizeof(b), ipbuf, sizeof(ipbuf));
}

char* FormatIp6(Ip6 ip) {
  unsigned char b[16];
  Ip6ToBytes(ip, b);
  return IpText(b, sizeof(b), ip6buf, sizeof(ip6buf));
}

char* FormatIpAddr(IpAddr a) {
  char* text = a.family == AF_INET6 ? FormatIp6(a.ip6) : FormatIp(a.ip);
  if (!IsNetwork(a)) return text;
  // Four more bytes hold the longest suffix, "/127"; the size of ip6buf already counts the NUL.
  static char netbuf[sizeof(ip6buf) + 4];
  Format(netbuf, sizeof(netbuf), "%s/%d", text, a.len);
  return netbuf;
}
