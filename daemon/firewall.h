// Firewall back-end: the host's packet-filter tool, found once and run once
// per newly banned address as an unsupervised child process.
#ifndef DROPMOAT_DAEMON_FIREWALL_H_
#define DROPMOAT_DAEMON_FIREWALL_H_

#include <cstdint>

extern const char* g_iptables;  // path of iptables, or nullptr
extern const char* g_pfctl;     // path of pfctl, or nullptr

// Picks the tool, or writes the error and the usage text and exits 3.
void FindFirewall();
// Starts the tool for IP (host order) and returns without waiting.
void BlockIp(uint32_t ip);
// Lets the kernel discard finished children so none is left as a zombie.
void AutomaticallyHarvestZombies();

#endif
