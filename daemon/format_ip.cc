#include "daemon/format_ip.h"

#include "log/format.h"

char ipbuf[16];

char* FormatIp(uint32_t ip) {
  Format(ipbuf, sizeof(ipbuf), "%hhu.%hhu.%hhu.%hhu", ip >> 24, ip >> 16, ip >> 8, ip);
  return ipbuf;
}
