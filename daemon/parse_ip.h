// The -W address reader (parse_ip.cc).
#ifndef DROPMOAT_DAEMON_PARSE_IP_H_
#define DROPMOAT_DAEMON_PARSE_IP_H_

#include <cstdint>

// Address in host order (0..4294967295), or -1 when the text is no address.
int64_t ParseIp(const char* s, int64_t n);

#endif
