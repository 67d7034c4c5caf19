// A program that checks, at its first instruction, the registers and stack
// the loader hands over, for "zav /ABSOLUTE/PATH" on Linux, and exits with
// one bit per broken rule (0 when all hold):
//   1 rax, rbx, rsi, rbp or r8 to r15 not 0    8 argc not 1
//   2 rcx not 1 (Linux)                        16 rdx not as below
//   4 rsp not 16-byte aligned                  32 rdi not 0
// Built with ZAV_MARK it carries the loader's "ZAV" note and wants rdx =
// argv[0] (the name as typed); built without, it is a program like any
// other and wants rdx = 0, as the kernel leaves it.
#ifdef ZAV_MARK
        .section .note.zav, "a", @note
        .balign 4
        .long   4, 4, 1
        .asciz  "ZAV"
        .long   110000000
#endif
        .text
        .globl  _start
_start:
        or      %rbx, %rax
        or      %rsi, %rax
        or      %rbp, %rax
        or      %r8, %rax
        or      %r9, %rax
        or      %r10, %rax
        or      %r11, %rax
        or      %r12, %rax
        or      %r13, %rax
        or      %r14, %rax
        or      %r15, %rax
        xor     %ebx, %ebx              // the exit status
        test    %rax, %rax
        jz      1f
        or      $1, %ebx
1:      cmp     $1, %rcx
        je      2f
        or      $2, %ebx
2:      test    $15, %spl
        jz      3f
        or      $4, %ebx
3:      cmpq    $1, (%rsp)
        je      4f
        or      $8, %ebx
#ifdef ZAV_MARK
4:      cmp     8(%rsp), %rdx
#else
4:      test    %rdx, %rdx
#endif
        je      5f
        or      $16, %ebx
5:      test    %rdi, %rdi
        jz      6f
        or      $32, %ebx
6:      mov     %ebx, %edi
        mov     $60, %eax               // exit
        syscall

        .section .note.GNU-stack, "", @progbits
