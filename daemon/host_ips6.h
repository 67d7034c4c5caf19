// The host's own IPv6 addresses, so that the daemon never bans the machine
// it runs on over IPv6 either. On Linux they come from /proc/net/if_inet6,
// on the BSDs and macOS from SIOCGIFCONF with the IPv4 ones.
#ifndef DROPMOAT_DAEMON_HOST_IPS6_H_
#define DROPMOAT_DAEMON_HOST_IPS6_H_

#include <cstddef>

#include "daemon/ip6.h"

// Ended by 0 (::, which is never an interface address). Never null once
// start-up has passed GetHostIps6. Every address the host had since
// start-up stays in it.
extern Ip6* g_myips6;
extern bool g_myips6_owned;  // g_myips6 came from GetHostIps6 (heap)

// Heap array of the interface addresses ended by 0, or null with errno set.
// A kernel without IPv6 (no /proc/net/if_inet6) has none: a list of only 0.
Ip6* GetHostIps6();

bool IsMyIp6(Ip6 ip);

// Lists the host's IPv6 addresses again into g_myips6, keeping the ones it
// had; a failure is logged and leaves the list as it was. RefreshHostIps
// calls it when the kernel says that addresses changed.
void ListHostIps6Again();

// Reads the lines of /proc/net/if_inet6 in text[0, len): each begins with
// the address as 32 hexadecimal digits and a space. Stores each address to
// out, which must have room for one value per line (a last line without a
// newline counts), and returns the number stored. Lines of another form
// are passed over.
size_t ParseIfInet6(const char* text, size_t len, Ip6* out);

#endif
