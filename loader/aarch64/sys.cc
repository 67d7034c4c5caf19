// System-call layer of zav-aarch64: Linux on aarch64 only, so the host OS
// code is taken and ignored. This kernel has no open and no access system
// calls: openat and faccessat relative to the current directory stand in.
#include "loader/sys.h"

enum {
  kAtFdcwd = -100,
  kNrFaccessat = 48,
  kNrOpenat = 56,
  kNrClose = 57,
  kNrWrite = 64,
  kNrPread64 = 67,
  kNrExit = 93,
  kNrMmap = 222,
  kNrMprotect = 226,
};

static long Call(long number, long a1, long a2, long a3, long a4, long a5, long a6) {
  return RawSyscall(a1, a2, a3, a4, a5, a6, 0, number);
}

// The mapping flags of Linux, the same on every processor.
long MapFilePrivateFixed(int os) { (void)os; return 0x12; }
long MapAnonPrivateFixed(int os) { (void)os; return 0x32; }
long MapReservation(int os) { (void)os; return 0x4022; }

void SysExit(int status, int os) {
  (void)os;
  Call(kNrExit, status, 0, 0, 0, 0, 0);
  __builtin_trap();
}

long SysWrite(int fd, const void* buf, size_t len, int os) {
  (void)os;
  return Call(kNrWrite, fd, (long)buf, (long)len, 0, 0, 0);
}

long SysOpen(const char* path, int flags, int mode, int os) {
  (void)os;
  return Call(kNrOpenat, kAtFdcwd, (long)path, flags, mode, 0, 0);
}

long SysClose(int fd, int os) {
  (void)os;
  return Call(kNrClose, fd, 0, 0, 0, 0, 0);
}

long SysAccess(const char* path, int mode, int os) {
  (void)os;
  return Call(kNrFaccessat, kAtFdcwd, (long)path, mode, 0, 0, 0);
}

long SysMprotect(uintptr_t addr, size_t len, int prot, int os) {
  (void)os;
  return Call(kNrMprotect, (long)addr, (long)len, prot, 0, 0, 0);
}

long SysPread(int fd, void* buf, size_t len, long offset, int os) {
  (void)os;
  return Call(kNrPread64, fd, (long)buf, (long)len, offset, 0, 0);
}

long SysMmap(uintptr_t addr, size_t len, int prot, long flags, int fd, long offset,
             int os) {
  (void)os;
  return Call(kNrMmap, (long)addr, (long)len, prot, flags, fd, offset);
}

// Only OpenBSD registers where system calls may come from.
long SysMsyscall(uintptr_t addr, size_t len, int os) {
  (void)addr;
  (void)len;
  (void)os;
  return 0;
}
