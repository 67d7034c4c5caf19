// The system-call instruction of the daemon's program, for Linux, FreeBSD,
// NetBSD, OpenBSD and macOS on x86-64 (contract in sys/raw.h).
//
// All five take the number in rax and arguments in rdi, rsi, rdx, r10, r8,
// r9; rcx and r11 are lost to the syscall instruction, rdx carries a
// second result on the BSDs and macOS. Linux reports an error as -errno
// with the carry flag as the caller left it; the others set the carry
// flag and return the positive errno. Clearing carry first and negating
// when it is set afterwards gives -errno everywhere.

	.text

// SysRaw(a1, a2, a3, a4, a5, a6, a7, number): a1..a6 in rdi, rsi, rdx,
// rcx, r8, r9; a7 at 8(%rsp) and the number at 16(%rsp). NetBSD reads an
// argument past the sixth from 8(%rsp) on, as its C library's stubs are
// called, so a7 is already where that kernel wants it.
	.globl SysRaw
	.type SysRaw, @function
SysRaw:
	mov %rcx, %r10
	mov 16(%rsp), %rax
	clc
	syscall
	jnc 1f
	neg %rax
1:	ret
	.size SysRaw, . - SysRaw

// SysRawPair(a1, a2, a3, number, second): rdi, rsi, rdx, rcx, r8. The
// pointer rides on the stack across the call, since the BSD kernels do
// not promise to keep r8.
	.globl SysRawPair
	.type SysRawPair, @function
SysRawPair:
	push %r8
	mov %rcx, %rax
	xor %r10d, %r10d
	clc
	syscall
	pop %r8
	jnc 1f
	neg %rax
	xor %edx, %edx
1:	mov %rdx, (%r8)
	ret
	.size SysRawPair, . - SysRawPair

// Linux: the handler returns here (sa_restorer), on the frame the kernel
// wrote; rt_sigreturn restores what the signal interrupted.
	.globl SysLinuxRestorer
	.type SysLinuxRestorer, @function
SysLinuxRestorer:
	mov $15, %eax
	syscall
	hlt
	.size SysLinuxRestorer, . - SysLinuxRestorer

// NetBSD, trampoline version 2 (__sigaction_sigtramp's fourth and fifth
// arguments): the kernel enters the handler with this as its return
// address and r15 at the ucontext, which the handler keeps (callee-saved);
// setcontext (308) resumes the interrupted code. If it ever returns, the
// process ends with status 255 rather than run on a broken frame.
	.globl SysNetbsdSigtramp
	.type SysNetbsdSigtramp, @function
SysNetbsdSigtramp:
	mov %r15, %rdi
	mov $308, %eax
	syscall
	mov $255, %edi
	mov $1, %eax
	syscall
	hlt
	.size SysNetbsdSigtramp, . - SysNetbsdSigtramp

// macOS: the kernel enters sa_tramp with rdi = the handler, esi = the
// info style, edx = the signal, rcx = the siginfo, r8 = the ucontext and
// r9 = the token sigreturn wants back; it then calls the handler and
// resumes through sigreturn (184) with (ucontext, style, token). The
// registers it keeps are callee-saved; sigreturn restores all of them.
// From xnu's own sources alone: no macOS runs here.
	.globl SysMacosSigtramp
	.type SysMacosSigtramp, @function
SysMacosSigtramp:
	mov %rdi, %rax
	mov %esi, %ebx
	mov %r8, %r12
	mov %r9, %r13
	mov %edx, %edi
	mov %rcx, %rsi
	mov %r8, %rdx
	and $-16, %rsp
	call *%rax
	mov %r12, %rdi
	mov %ebx, %esi
	mov %r13, %rdx
	mov $0x20000b8, %eax
	syscall
	hlt
	.size SysMacosSigtramp, . - SysMacosSigtramp

	.section .note.GNU-stack, "", @progbits
