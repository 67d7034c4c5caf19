// The host's own IPv4 addresses, listed once at start-up, so that the daemon
// never bans the machine it runs on.
#ifndef DROPMOAT_DAEMON_HOST_IPS_H_
#define DROPMOAT_DAEMON_HOST_IPS_H_

#include <cstddef>
#include <cstdint>

// Host order, ended by 0. Never null once start-up has passed GetHostIps.
extern uint32_t* g_myips;

// Heap array of the interface addresses ended by 0, or null with errno set.
uint32_t* GetHostIps();
uint32_t* GetUnixIps();

bool IsTestnetIp(uint32_t ip);
bool IsMyIp(uint32_t ip);

// Walk the records that SIOCGIFCONF left in buf[0, len): Linux's fixed
// 40-byte records, or the variable records of the BSDs and macOS. Each
// IPv4 address found is stored to out in host order; out must have room
// for len / 32 values. Returns the number stored. An address of 0.0.0.0
// is passed over: it could not be told from the list's terminator.
size_t WalkLinuxIfconf(const unsigned char* buf, size_t len, uint32_t* out);
size_t WalkBsdIfconf(const unsigned char* buf, size_t len, uint32_t* out);

#endif
