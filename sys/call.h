// How the calls of sys/ reach the kernel: the host's number from its table,
// the raw call, and the host's errno turned into the contract's. Every
// Sys* function of sys/calls.h returns what the Linux kernel would: the
// result, or -errno with the contract's (Linux) errno.
#ifndef DROPMOAT_SYS_CALL_H_
#define DROPMOAT_SYS_CALL_H_

#include "sys/raw.h"
#include "sys/table.h"

// The host code (SysHost's value), 1 until SysInit says otherwise. C
// linkage: raw_x86_64.S reads it.
extern "C" int g_sys_host;
// The number vfork (raw_x86_64.S) uses on this host.
extern "C" long g_sys_vfork_number;

// The current host's table (sys/table.h).
inline const SysTable& HostTable() { return TableOf(static_cast<SysHost>(g_sys_host)); }

inline bool OnLinux() { return g_sys_host == static_cast<int>(SysHost::kLinux); }

// A raw result with the host's -errno turned into the contract's.
long SysResult(long raw);

// The call id with the host's number; -ENOSYS where the host has none.
long SysCall(SysCallId id, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0,
             long a6 = 0, long a7 = 0);

// The same, handing back the kernel's second result (sys/raw.h).
long SysCallPair(SysCallId id, long a1, long a2, long a3, long* second);

#endif
