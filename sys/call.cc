/*
 * Turns a call id into the host's number, enters the kernel and translates a failure's errno.
 */
#include "sys/call.h"

#include <errno.h>

long SysResult(long raw) {
  // Only -4095 to -1 are errors; lower values are results.
  if (raw >= 0 || raw < -4095 || OnLinux()) return raw;
  return -ErrnoToContract(HostTable(), static_cast<int>(-raw));
}

long SysCall(SysCallId id, long a1, long a2, long a3, long a4, long a5, long a6, long a7) {
  long number = HostNumber(HostTable(), id);
  // Already the contract's errno, so SysResult is skipped.
  if (number < 0) return -ENOSYS;
  return SysResult(SysRaw(a1, a2, a3, a4, a5, a6, a7, number));
}

long SysCallPair(SysCallId id, long a1, long a2, long a3, long* second) {
  long number = HostNumber(HostTable(), id);
  *second = 0;
  if (number < 0) return -ENOSYS;
  return SysResult(SysRawPair(a1, a2, a3, number, second));
}
