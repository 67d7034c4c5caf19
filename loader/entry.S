// Entry points of the zav loader. Nothing is set up when the kernel jumps
// here: no stack frame to return to and no memory but the stack, so the
// code only normalises the stack and calls LoaderMain, which never
// returns.
//
// Kernels leave: rsp at the argument block (argc word), except FreeBSD,
// which passes its address in rdi; rdi is 0 elsewhere. The macOS entry
// marks its host by setting dl to 8 and falls into the Unix entry.

        .section .zav.entry, "ax"
        .globl  zav_macos_entry, zav_unix_entry
zav_macos_entry:
        mov     $8, %dl                 // host OS code of macOS
zav_unix_entry:
        mov     %rsp, %rsi              // argument 2: stack pointer at entry
        and     $-16, %rsp              // the ABI wants 16-byte alignment at the call
        movzbl  %dl, %edx               // argument 3: low byte of rdx
        call    LoaderMain              // argument 1: rdi as the kernel left it
        ud2

        .text

// EnterProgram(rdi value, entry, path or 0, host OS code, stack pointer)
//             rdi        rsi    rdx        rcx           r8
// Switches to the program's argument block and jumps to its entry by
// pushing the entry address below the block and returning to it, so rsp
// is the block address at the program's first instruction. rdi, rdx and
// rcx are handed over (rdx is 0 for every program that is not ours; see
// loader_main.cc); every other general register is cleared.
        .globl  EnterProgram
EnterProgram:
        mov     %r8, %rsp
        push    %rsi
        xor     %eax, %eax
        xor     %ebx, %ebx
        xor     %esi, %esi
        xor     %ebp, %ebp
        xor     %r8d, %r8d
        xor     %r9d, %r9d
        xor     %r10d, %r10d
        xor     %r11d, %r11d
        xor     %r12d, %r12d
        xor     %r13d, %r13d
        xor     %r14d, %r14d
        xor     %r15d, %r15d
        ret

        .section .note.GNU-stack, "", @progbits
