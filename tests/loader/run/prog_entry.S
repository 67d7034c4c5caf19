// Entry of the test programs started through the loader. The loader enters
// with rcx = host OS code and, for a program that carries its note
// (zav_mark.S), rdx = the program's path; the C library's own start treats
// rdx as a function to call at exit, so rdx must be 0 before we continue
// there. Every register is kept as it arrived so that the probe can report
// exactly what the loader handed over.
        .text
        .globl  zavtest_entry
        .type   zavtest_entry, @function
zavtest_entry:
        mov     %rax, zavtest_entry_regs+0(%rip)
        mov     %rbx, zavtest_entry_regs+8(%rip)
        mov     %rcx, zavtest_entry_regs+16(%rip)
        mov     %rdx, zavtest_entry_regs+24(%rip)
        mov     %rsi, zavtest_entry_regs+32(%rip)
        mov     %rdi, zavtest_entry_regs+40(%rip)
        mov     %rbp, zavtest_entry_regs+48(%rip)
        mov     %rsp, zavtest_entry_regs+56(%rip)
        mov     %r8, zavtest_entry_regs+64(%rip)
        mov     %r9, zavtest_entry_regs+72(%rip)
        mov     %r10, zavtest_entry_regs+80(%rip)
        mov     %r11, zavtest_entry_regs+88(%rip)
        mov     %r12, zavtest_entry_regs+96(%rip)
        mov     %r13, zavtest_entry_regs+104(%rip)
        mov     %r14, zavtest_entry_regs+112(%rip)
        mov     %r15, zavtest_entry_regs+120(%rip)
        xor     %edx, %edx
        jmp     _start
        .size   zavtest_entry, .-zavtest_entry

        .bss
        .balign 16
        .globl  zavtest_entry_regs
zavtest_entry_regs:
        .zero   128

        .section .note.GNU-stack,"",@progbits
