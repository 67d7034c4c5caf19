// --strace wrapper of vfork for aarch64; see vfork_x86_64.S for why it is
// written in assembly. The frame pushed for the call is popped again before
// the jump, so the real vfork returns straight to the caller.
	.text
	.globl __wrap_vfork
	.type __wrap_vfork, %function
__wrap_vfork:
	stp x29, x30, [sp, #-16]!
	mov x29, sp
	bl StraceVfork
	ldp x29, x30, [sp], #16
	b __real_vfork
	.size __wrap_vfork, .-__wrap_vfork

	.section .note.GNU-stack,"",%progbits
