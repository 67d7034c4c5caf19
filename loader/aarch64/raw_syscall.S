// RawSyscall(a1, a2, a3, a4, a5, a6, a7, number) -> long
//
// The system-call primitive of zav-aarch64, for Linux only. a1..a6
// arrive in x0..x5, which is where the kernel reads them; a7 (x6) has no
// use on this host; the number arrives in x7 and goes in x8. Linux returns
// -errno in x0 on failure, which is already the loader's convention.

        .text
        .globl  RawSyscall
        .type   RawSyscall, %function
RawSyscall:
        mov     x8, x7
        svc     #0
        ret

        .section .note.GNU-stack, "", @progbits
