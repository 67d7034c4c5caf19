// Structure conversions between the Linux layouts the Linux kernel reads
// and writes and the BSD layouts the program has. Byte buffers in, byte
// buffers out, so that the unit test can check every offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/bsdkernel/abi.h"

namespace bsdk {

constexpr size_t kLinuxStatSize = 144;
size_t BsdStatSize(Personality p);  // FreeBSD 224, NetBSD 152
// Linux struct stat (144 bytes) to the BSD one.
std::vector<uint8_t> BsdStat(Personality p, const uint8_t *linux_stat);

// Linux getdents64 records to the BSD directory records (FreeBSD
// getdirentries, NetBSD __getdents30). The BSD records of a buffer are at
// most 4/3 the size of the Linux ones.
std::vector<uint8_t> BsdDirents(Personality p, const uint8_t *linux_buf, size_t n);

// Socket addresses. BSD: sa_len, sa_family (one byte each); Linux: a
// two-byte family. Empty on an address family the translator cannot name.
std::vector<uint8_t> LinuxSockaddr(Personality p, const uint8_t *bsd, size_t n);
std::vector<uint8_t> BsdSockaddr(Personality p, const uint8_t *lx, size_t n);

// struct flock. FreeBSD: l_start 0, l_len 8, l_pid 16, l_type 20, l_whence
// 22, l_sysid 24 (32 bytes); NetBSD the same without l_sysid (24 bytes);
// Linux: l_type 0, l_whence 2, l_start 8, l_len 16, l_pid 24 (32 bytes).
// l_type: BSD F_RDLCK 1, F_UNLCK 2, F_WRLCK 3; Linux 0, 2, 1.
size_t BsdFlockSize(Personality p);
std::vector<uint8_t> LinuxFlock(const uint8_t *bsd);
std::vector<uint8_t> BsdFlock(Personality p, const uint8_t *lx);

// One address of an interface, as SIOCGIFCONF reports it.
struct IfAddr {
  std::string name;
  int family;                  // Linux AF_INET, AF_INET6, or AF_PACKET for the link
  std::vector<uint8_t> addr;   // 4, 16, or the hardware address
  int index = 0;               // interface index, for AF_LINK
  int hwtype = 0;              // ARPHRD_ of the link
};
// A BSD sockaddr for one address: AF_INET (16), AF_INET6 (28) or AF_LINK
// (sockaddr_dl: len, family 18, index 2 bytes, type, nlen, alen, slen,
// then the name and the address).
std::vector<uint8_t> BsdIfSockaddr(Personality p, const IfAddr &a);

// The ifreq records of SIOCGIFCONF: FreeBSD 16 bytes of name then the
// sockaddr, at least 16 bytes of it (so records of 32 bytes, longer for a
// long sockaddr); NetBSD fixed records of 144 bytes (ifru_space). Each
// interface's AF_LINK record first, as the BSDs list them.
std::vector<uint8_t> BsdIfconf(Personality p, const std::vector<IfAddr> &addrs);

// Control messages (recvmsg, sendmsg). BSD cmsghdr: cmsg_len (4 bytes),
// cmsg_level, cmsg_type, data at 16 (CMSG_DATA rounds 12 up to a long);
// Linux: cmsg_len (8 bytes), level, type, data at 16. SCM_RIGHTS carries
// its descriptors as they are; Linux SCM_CREDENTIALS (struct ucred: pid,
// uid, gid) becomes SCM_CREDS with a struct sockcred (FreeBSD: uid, euid,
// gid, egid, ngroups, groups; NetBSD: pid first), with one group.
std::vector<uint8_t> BsdControl(Personality p, const uint8_t *lx, size_t n);
std::vector<uint8_t> LinuxControl(Personality p, const uint8_t *bsd, size_t n);

}  // namespace bsdk
