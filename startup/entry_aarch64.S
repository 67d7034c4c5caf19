// Entry of the daemon's aarch64 program, ahead of the C library's _start.
//
// Contract: the aarch64 zav loaders enter with sp at the argument block,
// x0 = 0, x1 = host OS code (1 Linux, 8 macOS) and x2 = the path of the file
// they opened, but the path only for a program they know to be ours: one
// from an image's header statement, or a file that carries a note named
// "ZAV" (the note below). x16 holds the entry address, every other register
// is 0. The kernel (plain ELF, or an assimilated image) enters with x0, x1
// and x2 all 0. The C library's _start takes x0 as a function to run at
// exit, so x0 must still be 0 when it gets there; sp is left as it came.
// Nothing here may use the stack or call anything: the C library has set up
// nothing yet.
//
// The program is a Linux build. On any other host it prints one line with
// that host's own write and exit system calls and exits with status 127,
// since a Linux system call there would kill or confuse the process.

#include "startup/entry_data.inc"

	.text
	// ELF entry (linked with -e zav_entry).
	.globl zav_entry
	.type zav_entry, %function
zav_entry:
	adrp x9, zav_host_os
	str x1, [x9, :lo12:zav_host_os]
	adrp x9, zav_image_path
	str x2, [x9, :lo12:zav_image_path]
	cmp x1, #1             // 0 kernel, 1 Linux through the loader
	b.hi .Lnot_linux
	mov x0, #0
	mov x1, #0
	mov x2, #0
	b _start

.Lnot_linux:
	// macOS takes the number in x16 and traps with svc #0x80; the BSDs
	// take it in x8 and trap with svc #0. write is 4, exit 1 on all.
	mov x19, x1
	mov x0, #2
	adrp x1, .Llinux_only
	add x1, x1, :lo12:.Llinux_only
	mov x2, #(.Llinux_only_end - .Llinux_only)
	mov x8, #4
	mov x16, #4
	cmp x19, #8
	b.eq 1f
	svc #0
	b 2f
1:	svc #0x80
2:	mov x0, #127
	mov x8, #1
	mov x16, #1
	cmp x19, #8
	b.eq 3f
	svc #0
	brk #0
3:	svc #0x80
	brk #0
	.size zav_entry, . - zav_entry

	.section .note.GNU-stack,"",%progbits
