#include "daemon/format_ip.h"

#include "log/format.h"

char ipbuf[16];
char ip6buf[40];

char* FormatIp(uint32_t ip) {
  Format(ipbuf, sizeof(ipbuf), "%hhu.%hhu.%hhu.%hhu", ip >> 24, ip >> 16, ip >> 8, ip);
  return ipbuf;
}

char* FormatIp6(Ip6 ip) {
  if (IsIp6Mapped(ip)) {
    auto v4 = static_cast<uint32_t>(ip);
    Format(ip6buf, sizeof(ip6buf), "::ffff:%hhu.%hhu.%hhu.%hhu", v4 >> 24, v4 >> 16, v4 >> 8, v4);
    return ip6buf;
  }
  unsigned group[8];
  for (int i = 0; i < 8; ++i) group[i] = static_cast<unsigned>(ip >> (112 - 16 * i)) & 0xFFFF;
  // A single zero group stays "0": only runs of two or more are shortened.
  int run = -1;
  int run_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && group[j] == 0) ++j;
    if (j - i > run_len) {
      run = i;
      run_len = j - i;
    }
    i = j > i ? j : i + 1;
  }
  int n = 0;
  for (int i = 0; i < 8; ++i) {
    if (i == run) {
      ip6buf[n++] = ':';
      ip6buf[n++] = ':';
      i += run_len - 1;
      continue;
    }
    if (n > 0 && ip6buf[n - 1] != ':') ip6buf[n++] = ':';
    char digits[8];
    int len = Format(digits, sizeof(digits), "%x", group[i]);
    for (int k = 0; k < len; ++k) ip6buf[n++] = digits[k];
  }
  ip6buf[n] = '\0';
  return ip6buf;
}

char* FormatIpAddr(IpAddr a) {
  char* text = a.family == AF_INET6 ? FormatIp6(a.ip6) : FormatIp(a.ip);
  if (!IsNetwork(a)) return text;
  static char netbuf[sizeof(ip6buf) + 4];
  Format(netbuf, sizeof(netbuf), "%s/%d", text, a.len);
  return netbuf;
}
