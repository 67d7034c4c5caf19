// dropmoat unban on the bans of dropmoatd's tool back-ends: a DROP rule per
// address in a raw-table chain of iptables or ip6tables, an entry in pf's
// table badhosts. Only the tool sees those, so the tool is run, as the
// daemon runs it: a fixed argument list and an empty environment.
#ifndef DROPMOAT_CLIENT_TOOL_BANS_H_
#define DROPMOAT_CLIENT_TOOL_BANS_H_

#include <cstddef>

// The tools this host has, at the paths the daemon looks at; null for none.
struct BanTools {
  const char* iptables;
  const char* ip6tables;
  const char* pfctl;
};

BanTools FindBanTools();
bool HasBanTool(const BanTools& t);

// What LiftToolBans found.
enum ToolLift {
  kToolNone,    // no tool held a ban of the address
  kToolLifted,  // every rule or entry for it is gone
  kToolFailed,  // a tool failed (said on standard error)
};

// Removes every rule of the daemon's form for ADDR (LEN 4 or 16 bytes, in
// network order; with PREFIX_LEN below the address's width the network
// ADDR/PREFIX_LEN) from the raw table's CHAIN, and its entry of badhosts.
ToolLift LiftToolBans(const BanTools& t, const unsigned char* addr, size_t len,
                      unsigned prefix_len, const char* chain);

#endif
