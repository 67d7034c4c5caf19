// Entry point of zav-aarch64. Linux leaves sp at the argument block (argc
// word), 16-byte aligned, and every other register 0; nothing else is set
// up, so the code only ends the frame chain and calls LoaderMainLinux,
// which never returns.

        .section .zav.entry, "ax"
        .globl  zav_entry
zav_entry:
        mov     x0, sp                  // argument 1: the kernel's block
        mov     x29, #0
        mov     x30, #0
        bl      LoaderMainLinux
        brk     #0

        .section .note.GNU-stack, "", @progbits
