// Entry of the daemon's x86-64 program, on every host.
//
// Contract: the zav loader enters with rsp at the argument block, rcx = host
// OS code (1 Linux, 8 macOS, 16 OpenBSD, 32 FreeBSD, 64 NetBSD) and rdx = the
// path of the file it opened, but the path only for a program it knows to be
// ours: one from an image's header statement, or a file that carries a note
// named "ZAV" (the note below, kept within the file's first page by the
// linker's placing of notes after the program headers). A kernel (plain
// ELF, or an assimilated image) enters with both 0; FreeBSD's puts the
// argument block in rdi as well. The stub saves rcx and rdx, then calls the
// program's start (base/start.cc) with rsp, rcx and rdi as they came, which
// tells the host from them. Nothing is set up yet: the stub touches only
// registers and its two words of memory.

#include "startup/entry_data.inc"

	.text
	// PE entry (AddressOfEntryPoint of the image's PE header). The program
	// has no Windows layer: returning from the entry ends the process with
	// the returned value as its status, so Windows gets 127 and no crash.
	.globl zav_entry_windows
	.type zav_entry_windows, @function
zav_entry_windows:
	mov $127, %eax
	ret
	.size zav_entry_windows, . - zav_entry_windows

	// Mach-O entry (the LC_UNIXTHREAD rip of the image's Mach-O headers):
	// the macOS kernel passes no host code, so name it here and fall through.
	.globl zav_entry_macos
	.type zav_entry_macos, @function
zav_entry_macos:
	mov $8, %ecx

	// ELF entry (linked with -e zav_entry).
	.globl zav_entry
	.type zav_entry, @function
zav_entry:
	mov %rcx, zav_host_os(%rip)
	mov %rdx, zav_image_path(%rip)
	mov %rdi, %rdx         // BaseStart(sp, rcx, rdi)
	mov %rcx, %rsi
	mov %rsp, %rdi
	xor %ebp, %ebp         // the end of the frame chain (base/backtrace.c)
	and $-16, %rsp         // the call's alignment, whatever the host gave
	call BaseStart
	hlt                    // BaseStart does not return
	.size zav_entry, . - zav_entry
	.size zav_entry_macos, . - zav_entry_macos

	.section .note.GNU-stack,"",@progbits
