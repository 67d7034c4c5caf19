// Test entry for the probes' stub (probe_entry.S): enters the stub with rcx = argc, as if a
// loader had named that host OS code, so that a test can pick the code from
// the command line (argc 8: macOS, 32: FreeBSD, 1: Linux).
	.text
	.globl entry_harness
entry_harness:
	mov (%rsp), %rcx
	xor %edx, %edx
	jmp zav_entry
	.section .note.GNU-stack,"",@progbits
