// RawSyscall(a1, a2, a3, a4, a5, a6, a7, number) -> long
//
// The one system-call primitive of the loader, the same on all five
// kernels. Called as an ordinary function: a1..a6 arrive in rdi, rsi, rdx,
// rcx, r8, r9, a7 in the stack slot just above the return address and the
// number in the slot above that. The kernels want a4 in r10 (rcx is
// clobbered by the syscall instruction) and read a7 from 8(%rsp), where
// the caller already put it.
//
// Errors: Linux returns -errno with the carry flag clear; the BSDs and
// macOS return +errno with the carry flag set. Clearing carry first and
// negating when it is set afterwards gives -errno on every host.
// Changes rax and r10; the kernel changes rcx and r11, and macOS and the
// BSDs may return a second result in rdx. All are caller-saved, so a
// caller loses nothing it may keep across a call.

        .text
        .globl  RawSyscall
RawSyscall:
        mov     %rcx, %r10
        mov     16(%rsp), %eax
        clc
        syscall
        jnc     1f
        neg     %rax
1:      ret

        .section .note.GNU-stack, "", @progbits
