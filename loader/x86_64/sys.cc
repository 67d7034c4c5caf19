#include "loader/sys.h"

namespace {

enum SysIndex { kExit, kWrite, kOpen, kClose, kAccess, kMprotect, kPread, kMmap, kMsyscall };

// Columns: Linux, FreeBSD, OpenBSD, NetBSD, macOS (before its class bits).
// 0 marks a call the host does not have.
const short kNumbers[][5] = {
    {60, 1, 1, 1, 1},          // exit
    {1, 4, 4, 4, 4},           // write
    {2, 5, 5, 5, 5},           // open
    {3, 6, 6, 6, 6},           // close
    {21, 33, 33, 33, 33},      // access
    {10, 74, 74, 74, 74},      // mprotect
    {17, 475, 169, 173, 153},  // pread
    {9, 477, 49, 197, 197},    // mmap
    {0, 0, 37, 0, 0},          // msyscall
};

long Number(SysIndex which, int os) {
  int column = 4;
  switch (os) {
    case kHostLinux: column = 0; break;
    case kHostFreebsd: column = 1; break;
    case kHostOpenbsd: column = 2; break;
    case kHostNetbsd: column = 3; break;
  }
  long number = kNumbers[which][column];
  if (os == kHostMacos) number += 0x2000000;  // the BSD system-call class
  return number;
}

long Call(SysIndex which, int os, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0,
          long a5 = 0, long a6 = 0, long a7 = 0) {
  return RawSyscall(a1, a2, a3, a4, a5, a6, a7, Number(which, os));
}

}  // namespace

long MapFilePrivateFixed(int) { return 0x12; }
long MapAnonPrivateFixed(int os) { return os == kHostLinux ? 0x32 : 0x1012; }
long MapReservation(int os) { return os == kHostLinux ? 0x4022 : 0x1002; }

void SysExit(int status, int os) {
  Call(kExit, os, status);
  __builtin_trap();
}

long SysWrite(int fd, const void* buf, size_t len, int os) {
  return Call(kWrite, os, fd, (long)buf, (long)len);
}

long SysOpen(const char* path, int flags, int mode, int os) {
  return Call(kOpen, os, (long)path, flags, mode);
}

long SysClose(int fd, int os) { return Call(kClose, os, fd); }

long SysAccess(const char* path, int mode, int os) {
  return Call(kAccess, os, (long)path, mode);
}

long SysMprotect(uintptr_t addr, size_t len, int prot, int os) {
  return Call(kMprotect, os, (long)addr, (long)len, prot);
}

// NetBSD's pread has a placeholder before the 64-bit offset; giving the
// offset in both places serves every host with one call form.
long SysPread(int fd, void* buf, size_t len, long offset, int os) {
  return Call(kPread, os, fd, (long)buf, (long)len, offset, offset);
}

// Likewise NetBSD's mmap takes the offset as its seventh argument.
long SysMmap(uintptr_t addr, size_t len, int prot, long flags, int fd, long offset,
             int os) {
  return Call(kMmap, os, (long)addr, (long)len, prot, flags, fd, offset, offset);
}

long SysMsyscall(uintptr_t addr, size_t len, int os) {
  if (os != kHostOpenbsd) return 0;
  return Call(kMsyscall, os, (long)addr, (long)len);
}
