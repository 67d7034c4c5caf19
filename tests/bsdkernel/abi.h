// The numbers and flag values that differ between Linux and the two BSD
// kernels this test kernel imitates (x86-64 FreeBSD 12+ and NetBSD 10).
// Pure functions, so that the unit test can hold each value against the
// documents the values were taken from.
#pragma once

#include <cstdint>

namespace bsdk {

enum class Personality { kLinux, kFreeBsd, kNetBsd };

const char *PersonalityName(Personality p);

// Linux errno (positive) to the BSD one. Both BSDs share the 4.4BSD table.
int BsdErrno(Personality p, int linux_errno);

// Signal numbers. 0 when the other side has no such signal.
int LinuxSignal(Personality p, int bsd_sig);
int BsdSignal(Personality p, int linux_sig);

// open(2) and fcntl F_GETFL/F_SETFL flags.
uint64_t LinuxOpenFlags(Personality p, uint64_t bsd_flags);
uint64_t BsdOpenFlags(Personality p, uint64_t linux_flags);

// mmap flags (MAP_ANON and the BSD-only ones).
uint64_t LinuxMmapFlags(Personality p, uint64_t bsd_flags);

// sigaction sa_flags.
uint64_t LinuxSaFlags(uint64_t bsd_flags);
uint64_t BsdSaFlags(uint64_t linux_flags);

// Socket domain, and the type with its CLOEXEC/NONBLOCK bits.
int LinuxSocketDomain(Personality p, int bsd_domain);
int BsdSocketDomain(Personality p, int linux_domain);
int LinuxSocketType(int bsd_type);

// send/recv flags.
int LinuxMsgFlags(Personality p, int bsd_flags);
int BsdMsgFlags(Personality p, int linux_flags);

// *at flags (AT_SYMLINK_NOFOLLOW, AT_REMOVEDIR); AT_FDCWD is -100 on all three.
int LinuxAtFlags(int bsd_flags);

// clock ids.
int LinuxClock(Personality p, int bsd_clock);

// wait4 options and the status word (whose signal numbers differ).
int LinuxWaitOptions(int bsd_options);
int BsdWaitStatus(Personality p, int linux_status);

// BSD sigset (four 32-bit words, signal n is bit n-1) against Linux's
// 64-bit kernel sigset.
uint64_t LinuxSigset(Personality p, const uint32_t bsd[4]);
void BsdSigset(Personality p, uint64_t linux_set, uint32_t bsd[4]);

}  // namespace bsdk
