// Recognising the host kernel from what the program was entered with, by
// the rules of the zav loader (loader/host.cc).
//
// For the start-up code (base/), at the program's ELF entry, with the
// registers as the kernel or the zav loader left them (entry.S saves rcx):
//   SysHost host = DetectHost(rcx, rdi, rsp);
//   const long* block = SysArgumentBlock(rcx, rdi, rsp);  // argc, argv, envp, auxv
//   SysInit(host, block);  // sys/init.h; before any other call of sys/
// FreeBSD's kernel hands the argument block over in rdi, every other
// kernel and the zav loader at rsp.
#ifndef DROPMOAT_SYS_DETECT_H_
#define DROPMOAT_SYS_DETECT_H_

#include "sys/host.h"

// rcx_from_loader: rcx at entry (a zav loader's host code 1, 8, 16, 32 or
// 64 wins; the kernels leave 0 there). rdi_at_entry: rdi at entry (only
// FreeBSD's kernel puts the argument block there). initial_sp: rsp at
// entry. NetBSD is told by its auxiliary vector entry 2014
// (AT_SUN_EXECNAME), OpenBSD by an empty vector; Linux otherwise.
SysHost DetectHost(long rcx_from_loader, long rdi_at_entry, const long* initial_sp);

// The argument block the same three values point at: rdi for FreeBSD's
// kernel, rsp otherwise.
const long* SysArgumentBlock(long rcx_from_loader, long rdi_at_entry, const long* initial_sp);

// The auxiliary vector of an argument block (argc, argv..., 0, envp...,
// 0, then type/value pairs up to type 0).
const long* SysAuxv(const long* block);

#endif
