// Recognising the host kernel from what the program was entered with, by
// the rules of the zav loader (loader/host.cc).
//
// For the start-up code (base/): at the program's ELF entry, call
//   SysHost host = DetectHost(rcx, rdi, rsp);
//   SysInit(host, host == SysHost::kFreebsd && rcx is no loader code ? rdi : rsp);
// i.e. pass the argument block (argc word) the host handed over: FreeBSD's
// kernel gives it in rdi, every other kernel and the zav loader at rsp.
// DetectHost picks the block the same way; SysArgumentBlock() gives it.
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
