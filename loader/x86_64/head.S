// The first 844 bytes of the zav file, written out by hand: the ELF
// header and its four program headers, the Mach-O header with its load
// commands, and the three notes. Sizes and the entry address come from
// the linker script (zav.lds), which places this section at 0x7f000000,
// file offset 0.

#define LOAD_BASE 0x7f000000

        .section .zav.head, "a"

// ELF64 file header (offset 0).
elf_header:
        .byte   0x7f, 'E', 'L', 'F'
        .byte   2               // 64-bit
        .byte   1               // little-endian
        .byte   1               // ELF version
        .byte   9               // OS ABI: FreeBSD, which the other kernels accept too
        .quad   0               // ABI version and padding
        .short  2               // ET_EXEC
        .short  62              // EM_X86_64
        .long   1               // e_version
        .quad   zav_unix_entry  // e_entry
        .quad   elf_phdrs - elf_header  // e_phoff
        .quad   0               // e_shoff: no section headers
        .long   0               // e_flags
        .short  64              // e_ehsize
        .short  56              // e_phentsize
        .short  4               // e_phnum
        .short  0, 0, 0         // e_shentsize, e_shnum, e_shstrndx

// Program headers (offset 64).
elf_phdrs:
        // Headers, notes and code.
        .long   1, 5            // PT_LOAD, R+X
        .quad   0, LOAD_BASE, LOAD_BASE
        .quad   zav_text_size, zav_text_size
        .quad   0x10000
        // Read-only data, file offset 8192 to the end of the file.
        .long   1, 4            // PT_LOAD, R
        .quad   8192, LOAD_BASE + 8192, LOAD_BASE + 8192
        .quad   zav_rodata_size, zav_rodata_size
        .quad   0x10000
        // The stack is not executable.
        .long   0x6474e551, 6   // PT_GNU_STACK, R+W
        .quad   0, 0, 0, 0, 0, 8
        .long   4, 4            // PT_NOTE, R
        .quad   elf_notes - elf_header
        .quad   LOAD_BASE + (elf_notes - elf_header)
        .quad   LOAD_BASE + (elf_notes - elf_header)
        .quad   elf_notes_end - elf_notes, elf_notes_end - elf_notes
        .quad   4
        .fill   320 - (. - elf_header), 1, 0    // 32 bytes free

// Mach-O header (offset 320). The launcher copies 512 bytes from here to
// the start of the file on macOS, which makes the file a Mach-O program
// whose code stays where the ELF view has it.
        .if . - elf_header != 320
        .error "Mach-O header must start at offset 320"
        .endif
macho_header:
        .long   0xfeedfacf      // 64-bit Mach-O
        .long   0x01000007      // x86-64
        .long   3               // all x86-64 processors
        .long   2               // executable
        .long   5               // load commands
        .long   macho_cmds_end - macho_cmds
        .long   0x21            // flags
        .long   0               // reserved
macho_cmds:
        .long   0x19, 72        // LC_SEGMENT_64
        .ascii  "__PAGEZERO\0\0\0\0\0\0"
        .quad   0, 0x200000, 0, 0
        .long   0, 0, 0, 0      // protections, sections, flags

        .long   0x19, 72
        .ascii  "__TEXT\0\0\0\0\0\0\0\0\0\0"
        .quad   LOAD_BASE, zav_text_size, 0, zav_text_size
        .long   5, 5, 0, 0

        .long   0x19, 72
        .ascii  "__RODATA\0\0\0\0\0\0\0\0"
        .quad   LOAD_BASE + 8192, zav_rodata_size, 8192, zav_rodata_size
        .long   1, 1, 0, 0

        .long   0x1b, 24        // LC_UUID
        .byte   0x7a, 0x61, 0x76, 0x01, 0x10, 0x4c, 0x4f, 0x41
        .byte   0x44, 0x45, 0x52, 0x2d, 0x78, 0x38, 0x36, 0x36

        .long   5, 184          // LC_UNIXTHREAD
        .long   4, 42           // x86_THREAD_STATE64, 21 registers
        .quad   0, 0, 0, 0, 0, 0, 0, 0      // rax rbx rcx rdx rdi rsi rbp rsp
        .quad   0, 0, 0, 0, 0, 0, 0, 0      // r8 to r15
        .quad   zav_macos_entry             // rip
        .quad   0, 0, 0, 0                  // rflags cs fs gs
macho_cmds_end:

// Notes (offset 776).
        .if . - elf_header != 776
        .error "notes must start at offset 776"
        .endif
        .balign 4
elf_notes:
        .long   8, 4, 1
        .ascii  "OpenBSD\0"
        .long   0
        .long   7, 4, 1
        .ascii  "NetBSD\0\0"
        .long   901000000
        .long   4, 4, 1
        .ascii  "ZAV\0"
        .long   110000000       // version 1.10
elf_notes_end:

        .section .note.GNU-stack, "", @progbits
