// The one system-call primitive of the daemon's program, the same on all
// five kernels (raw_x86_64.S; the unit tests link a fake that records the
// calls and plays back results).
//
// Every call returns the Linux convention: the result, or -errno with the
// host's own errno number (the BSDs' carry flag folded in). Turning the
// host's number into the contract's is the caller's business
// (sys/table.h), so that the primitive stays one line of assembly.
#ifndef DROPMOAT_SYS_RAW_H_
#define DROPMOAT_SYS_RAW_H_

extern "C" {

// number is the host's own (macOS: 0x2000000 already added). a7 is for
// NetBSD's mmap, whose offset the kernel reads from the stack slot just
// above the return address, where the caller's seventh argument is.
long SysRaw(long a1, long a2, long a3, long a4, long a5, long a6, long a7, long number);

// The same with three arguments, also handing back the kernel's second
// result (rdx): the BSDs' and macOS's pipe gives its second descriptor
// there, and their fork tells the child by rdx = 1. On Linux *second is
// whatever rdx held (the third argument): only the BSD roads read it.
long SysRawPair(long a1, long a2, long a3, long number, long* second);

// Signal-return code the kernels want the handler to return through
// (raw_x86_64.S). Linux: rt_sigreturn, named as sa_restorer. NetBSD: the
// version-2 trampoline registered with each handler, setcontext(r15).
// macOS: the sa_tramp that calls the handler and then sigreturn.
void SysLinuxRestorer();
void SysNetbsdSigtramp();
void SysMacosSigtramp();

}

#endif
