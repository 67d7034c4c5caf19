// Entry of the test images' probe programs (image_probe, entry_harness),
// ahead of the C library's _start: the stub the daemon's program had while
// it was a Linux build on glibc, kept for the probes, which are glibc
// programs (their thread-local value and printf come from it). The
// daemon's own stub is startup/entry.S.
//
// Contract: the zav loader enters with rsp at the argument block, rcx = host
// OS code (1 Linux, 8 macOS, 16 OpenBSD, 32 FreeBSD, 64 NetBSD) and rdx = the
// path of the file it opened, but the path only for a program it knows to be
// ours: one from an image's header statement, or a file that carries a note
// named "ZAV" (the note below, kept within the file's first page by the
// linker's placing of notes after the program headers). The kernel (plain
// ELF, or an assimilated image) enters with both 0. The C library's _start
// takes rdx as a function to run at exit, so rdx is zeroed before going
// there; rsp and rdi are left as they came. Nothing here may use the stack
// or call anything: the C library has set up nothing yet.
//
// The probe is a Linux build. On any other host it prints one line with
// that host's own write and exit system calls and exits with status 127,
// since a Linux system call there would kill or confuse the process.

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
	xor %edx, %edx
	cmp $1, %rcx           // 0 kernel, 1 Linux through the loader
	ja .Lnot_linux
	jmp _start

.Lnot_linux:
	// rbx survives a system call on every host; rcx and r11 do not.
	mov $4, %eax           // write on the BSDs
	mov $1, %ebx           // exit on the BSDs
	cmp $8, %rcx
	jne .Lwrite
	mov $0x2000004, %eax   // macOS: BSD numbers in the Unix class
	mov $0x2000001, %ebx
.Lwrite:
	mov $2, %edi
	lea .Llinux_only(%rip), %rsi
	mov $(.Llinux_only_end - .Llinux_only), %edx
	syscall
	mov %ebx, %eax
	mov $127, %edi
	syscall
	hlt
	.size zav_entry, . - zav_entry
	.size zav_entry_macos, . - zav_entry_macos

	.section .note.GNU-stack,"",@progbits
