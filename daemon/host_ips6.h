// The host's own IPv6 addresses, so that the daemon never bans the machine
// it runs on over IPv6 either. On Linux they come from /proc/net/if_inet6.
#ifndef DROPMOAT_DAEMON_HOST_IPS6_H_
#define DROPMOAT_DAEMON_HOST_IPS6_H_

#include <cstddef>

#include "daemon/ip6.h"

// Ended by 0 (::, which is never an interface address). Never null once
// start-up has passed GetHostIps6.
extern Ip6* g_myips6;

// Heap array of the interface addresses ended by 0, or null with errno set.
// A kernel without IPv6 (no /proc/net/if_inet6) has none: a list of only 0.
Ip6* GetHostIps6();

bool IsMyIp6(Ip6 ip);

// Reads the lines of /proc/net/if_inet6 in text[0, len): each begins with
// the address as 32 hexadecimal digits and a space. Stores each address to
// out, which must have room for one value per line (a last line without a
// newline counts), and returns the number stored. Lines of another form
// are passed over.
size_t ParseIfInet6(const char* text, size_t len, Ip6* out);

#endif
