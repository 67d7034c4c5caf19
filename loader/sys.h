// System-call layer of the zav loader, for Linux, FreeBSD, OpenBSD, NetBSD
// and macOS on x86-64.
//
// Every wrapper takes the host OS code last, picks that host's number and
// returns what the kernel returned, with failures as -errno on every host
// (RawSyscall folds the BSD carry-flag convention into that). Unused
// argument positions are 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "loader/lang.h"

// Host OS codes; the program receives the same values in rcx.
enum {
  kHostLinux = 1,
  kHostMacos = 8,
  kHostOpenbsd = 16,
  kHostFreebsd = 32,
  kHostNetbsd = 64,
};

enum {
  kProtRead = 1,
  kProtWrite = 2,
  kProtExec = 4,
  kXOk = 1,
};

ZAV_EXTERN_C long RawSyscall(long a1, long a2, long a3, long a4, long a5, long a6,
                           long a7, long number);

// Mapping flags, which differ between Linux and the others.
long MapFilePrivateFixed(int os);
long MapAnonPrivateFixed(int os);
long MapReservation(int os);

ZAV_NORETURN void SysExit(int status, int os);
long SysWrite(int fd, const void* buf, size_t len, int os);
long SysOpen(const char* path, int flags, int mode, int os);
long SysClose(int fd, int os);
long SysAccess(const char* path, int mode, int os);
long SysMprotect(uintptr_t addr, size_t len, int prot, int os);
long SysPread(int fd, void* buf, size_t len, long offset, int os);
long SysMmap(uintptr_t addr, size_t len, int prot, long flags, int fd, long offset,
             int os);
long SysMsyscall(uintptr_t addr, size_t len, int os);
