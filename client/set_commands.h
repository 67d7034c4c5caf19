// dropmoat list and dropmoat unban: the nftables set of dropmoatd -B nftset,
// read and changed over netlink directly (the daemon never answers), and
// for unban the tool back-ends' rules too, so they need root. Each returns
// the client's exit status.
#ifndef DROPMOAT_CLIENT_SET_COMMANDS_H_
#define DROPMOAT_CLIENT_SET_COMMANDS_H_

// Every banned address, one a line with what is left of its ban; with JSON,
// a JSON array of one object a ban. A listing that the set changed under is
// taken again; one that cannot be had whole is an error, never printed.
int ListBans(bool json);
// Lifts the bans of the N addresses ADDRS wherever the daemon keeps them:
// its nftables set, the rules in CHAIN of the raw table (iptables,
// ip6tables), pf's table badhosts (tool_bans.h). Every one is read first.
int UnbanAddrs(int n, char* const* addrs, const char* chain);

#endif
