// Which kernel the program runs on, and the calls whose difference between
// kernels is more than a number or a structure layout.
//
// The daemon speaks one contract: the Linux x86-64 names, numbers and
// layouts of its system headers. On Linux the layer makes the call as it
// stands; on the BSDs and macOS it translates numbers, flags, errno values
// and structures to the host's and back, so the code above it is the same
// on every host. What cannot be said in the contract's terms is a named
// call below.
#ifndef DROPMOAT_SYS_HOST_H_
#define DROPMOAT_SYS_HOST_H_

#include <sys/types.h>

// The codes are the loader's host codes (rcx at entry).
enum class SysHost : int {
  kLinux = 1,
  kMacos = 8,
  kOpenbsd = 16,
  kFreebsd = 32,
  kNetbsd = 64,
};

// The host found at start-up; Linux in a hosted build (tests, tools).
SysHost CurrentHost();
// "Linux", "FreeBSD", "NetBSD", "OpenBSD", "macOS".
const char* HostName(SysHost host);
inline bool HostIsBsd(SysHost host) { return host != SysHost::kLinux; }

// A socket that becomes readable when the host's addresses change: an
// rtnetlink socket joined to the IPv4 and IPv6 address groups on Linux, a
// PF_ROUTE socket on the BSDs and macOS. What it reads is the host's own
// message format. Returns the descriptor, or -1 with errno set.
int OpenAddressWatch();

// Fills buf with the host's SIOCGIFCONF records (the host's own ifreq
// layout, so sa_len-sized records on the BSDs) and returns the number of
// bytes the kernel filled, or -1 with errno set.
int ReadInterfaceConf(void* buf, int len);

// Asks the kernel to attach the sender's credentials to each datagram on
// fd. Afterwards recvmsg hands them over as the contract's SCM_CREDENTIALS
// control message (struct ucred; pid 0 where the host does not tell it).
// Returns 0, or -1 with errno EOPNOTSUPP on a host that has no such
// option (OpenBSD, macOS).
int EnableSenderCredentials(int fd);

#endif
