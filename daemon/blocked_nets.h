// The receive loop's record of the networks it banned (shorter than one
// address; single addresses are g_blocked and g_blocked6 of ban_loop.h):
// one sorted set of first addresses per prefix length, so that whether a
// request lies inside a banned network is one lookup per length in use.
// Unused when the back-end keeps the record itself.
#ifndef DROPMOAT_DAEMON_BLOCKED_NETS_H_
#define DROPMOAT_DAEMON_BLOCKED_NETS_H_

#include "daemon/ip_addr.h"
#include "daemon/sortedints.h"
#include "daemon/sortedip6s.h"

// Index: the prefix length, 0 to 31 (0 to 127).
extern SortedInts g_blocked_nets[32];
extern SortedIp6s g_blocked_nets6[128];

// Adds the network NET (IsNetwork); true when it was not there.
bool InsertBlockedNet(IpAddr net);
// Takes NET out; false when it was not there.
bool RemoveBlockedNet(IpAddr net);
// Whether A, an address or a network, lies inside one of the networks.
bool InBlockedNet(IpAddr a);
// Empties every set, keeping their arrays.
void ClearBlockedNets();

#endif
