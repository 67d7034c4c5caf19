// --strace wrapper of vfork. The child of vfork runs on its parent's stack
// until it execs, so a C wrapper that called vfork and returned would let the
// child pop the frame the parent still has to return through. This one
// traces first, then jumps to the real vfork with the caller's return
// address in place, as if the caller had called it directly.
	.text
	.globl __wrap_vfork
	.type __wrap_vfork, @function
__wrap_vfork:
	sub $8, %rsp          // keep rsp 16-byte aligned across the call
	call StraceVfork
	add $8, %rsp
	jmp __real_vfork
	.size __wrap_vfork, .-__wrap_vfork

	.section .note.GNU-stack,"",@progbits
