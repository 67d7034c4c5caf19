// Dotted-quad text of an IPv4 address (host order) in a static buffer.
#ifndef DROPMOAT_DAEMON_FORMAT_IP_H_
#define DROPMOAT_DAEMON_FORMAT_IP_H_

#include <cstdint>

extern char ipbuf[16];

// Not reentrant: the text stays valid until the next call.
char* FormatIp(uint32_t ip);

#endif
