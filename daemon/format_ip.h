// Text of an address in a static buffer, as iptext/ip_text.h spells it for
// every tool: dotted quad for IPv4 (host order), the RFC 5952 form for
// IPv6.
#ifndef DROPMOAT_DAEMON_FORMAT_IP_H_
#define DROPMOAT_DAEMON_FORMAT_IP_H_

#include <cstdint>

#include "daemon/ip6.h"
#include "daemon/ip_addr.h"

extern char ipbuf[16];
// Eight groups of four digits and seven colons, and the NUL: 40 bytes.
extern char ip6buf[40];

// Not reentrant: the text stays valid until the next call.
char* FormatIp(uint32_t ip);
// Lower-case hexadecimal groups without leading zeros; the longest run of
// two or more zero groups (the first of equally long runs) written as "::";
// an IPv4-mapped address as ::ffff: and its dotted quad. Not reentrant.
char* FormatIp6(Ip6 ip);
// FormatIp or FormatIp6, as the family says; a network (IsNetwork) as
// its first address, a slash and its prefix length (198.51.100.0/24,
// 2001:db8::/64), in a buffer of its own. Not reentrant either.
char* FormatIpAddr(IpAddr a);

#endif
