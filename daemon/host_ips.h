// The host's own IPv4 addresses, listed at start-up and again whenever the
// kernel says that they changed, so that the daemon never bans the machine
// it runs on.
#ifndef DROPMOAT_DAEMON_HOST_IPS_H_
#define DROPMOAT_DAEMON_HOST_IPS_H_

#include <csignal>
#include <cstddef>
#include <cstdint>

// Host order, ended by 0. Never null once start-up has passed GetHostIps.
// Every address the host had since start-up stays in it.
extern uint32_t* g_myips;
extern bool g_myips_owned;  // g_myips came from GetHostIps (heap)
// Readable when the host's addresses changed (rtnetlink on Linux, a
// routing socket on the BSDs and macOS), or -1.
extern int g_hostips_fd;
// Set (by SIGIO) as soon as a notice is queued on g_hostips_fd.
extern volatile sig_atomic_t g_hostips_changed;

// Subscribes to the kernel's address changes into g_hostips_fd; a failure
// is logged and leaves the list as start-up took it. Called before the
// first listing, so that no change between the two goes unseen.
void WatchHostIps();
// Reads the change notices waiting on g_hostips_fd and, when there were
// any, lists the host's addresses again into g_myips and g_myips6. Never
// blocks; errno is left as it was.
void RefreshHostIps();

// Heap array of the interface addresses ended by 0, or null with errno set.
uint32_t* GetHostIps();
uint32_t* GetUnixIps();

bool IsTestnetIp(uint32_t ip);
bool IsMyIp(uint32_t ip);

// Walk the records that SIOCGIFCONF left in buf[0, len): Linux's fixed
// 40-byte records, or the variable records of FreeBSD, OpenBSD and macOS
// (WalkHostIfconf in host_ips_ifconf.h knows every host's). Each
// IPv4 address found is stored to out in host order; out must have room
// for len / 32 values. Returns the number stored. An address of 0.0.0.0
// is passed over: it could not be told from the list's terminator.
size_t WalkLinuxIfconf(const unsigned char* buf, size_t len, uint32_t* out);
size_t WalkBsdIfconf(const unsigned char* buf, size_t len, uint32_t* out);

#endif
