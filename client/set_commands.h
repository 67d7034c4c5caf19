// dropmoat list and dropmoat unban: the nftables set of dropmoatd -B nftset,
// read and changed over netlink directly (the daemon never answers), and
// for unban the tool back-ends' rules too, so they need root. Each returns
// the client's exit status.
#ifndef DROPMOAT_CLIENT_SET_COMMANDS_H_
#define DROPMOAT_CLIENT_SET_COMMANDS_H_

#include <string>
#include <vector>

#include "nft/nft_answer.h"
#include "nft/nft_socket.h"

// A ban as the daemon's log lines write it: an address, or a network as
// ADDR/LEN.
std::string BanText(const NftAddr& a);

// Every banned address, one a line with what is left of its ban and the
// packets and bytes dropped for it ("-" where its set keeps no counters);
// with JSON, a JSON array of one object a ban. In address order, or with
// BY_HITS the most packets first. A listing that the set changed under is
// taken again; one that cannot be had whole is an error, never printed.
int ListBans(bool json, bool by_hits);

// The bans of ELS ordered as list --sort hits orders them: most packets
// first, then most bytes, then by address; uncounted ones last.
void SortByHits(std::vector<NftElement>* els);

// One reading of the four sets into *ELS for dropmoat top, with *S opened
// on the first call: true, or false with *WHY (no table, not root, ...).
// A reading the sets changed under is taken as it is.
bool ReadBansQuietly(NftSocket* s, std::vector<NftElement>* els, std::string* why);
// Lifts the bans of the N addresses ADDRS wherever the daemon keeps them:
// its nftables set, the rules in CHAIN of the raw table (iptables,
// ip6tables), pf's table badhosts (tool_bans.h). Every one is read first.
int UnbanAddrs(int n, char* const* addrs, const char* chain);

#endif
