// vfork, the daemon program's (the C name; sys/posix.cc has the others).
// In a file of its own: the tests link the raw call without it.
//
// The child runs on its parent's stack until it execs or exits, so nothing
// may stay on the stack across the call: the return address is taken off
// first and jumped to afterwards, by parent and child alike. It waits in
// g_sys_vfork_return rather than in a register: the kernels keep every
// register but rax and rdx for the child, but a translating kernel may not
// (the BSD test kernel's child gets the argument registers of the Linux
// call it made). The child may not vfork again before it execs or exits,
// as POSIX has it anyway.
//
// Linux tells the child by rax = 0; the BSDs and macOS by rdx = 1 (rax
// holds a pid there in both). The number comes from g_sys_vfork_number,
// set with the host (sys/init.cc); an error goes through SysVforkFailed
// (posix.cc), which sets errno the C way and returns -1 to the caller.

	.bss
	.p2align 3
g_sys_vfork_return:
	.zero 8

	.text
	.globl vfork
	.type vfork, @function
vfork:
	pop %rsi
	mov %rsi, g_sys_vfork_return(%rip)
	mov g_sys_vfork_number(%rip), %rax
	clc
	syscall
	jnc 1f
	neg %rax
	jmp 3f
1:	cmp $-4095, %rax
	jae 3f
	cmpl $1, g_sys_host(%rip)
	je 2f
	test %edx, %edx
	jz 2f
	xor %eax, %eax
2:	jmp *g_sys_vfork_return(%rip)
3:	push g_sys_vfork_return(%rip)
	mov %rax, %rdi
	jmp SysVforkFailed
	.size vfork, . - vfork

	.section .note.GNU-stack, "", @progbits
