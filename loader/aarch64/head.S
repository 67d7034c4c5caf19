// The first bytes of the zav-aarch64 file, written out by hand: the ELF
// header, its three program headers and the loader's version note. The
// file is linked at address 0 and is position-independent, so it is an
// ET_DYN file whose addresses are its file offsets; the kernel picks the
// base. One PT_LOAD covers everything: a second one for the read-only data
// would share a page with the code on a kernel with 16 or 64 KiB pages and
// take the code's execute permission away.

        .section .zav.head, "a"

elf_header:
        .byte   0x7f, 'E', 'L', 'F'
        .byte   2               // 64-bit
        .byte   1               // little-endian
        .byte   1               // ELF version
        .byte   0               // OS ABI: System V
        .quad   0               // ABI version and padding
        .short  3               // ET_DYN: loaded wherever the kernel likes
        .short  183             // EM_AARCH64
        .long   1               // e_version
        .quad   zav_entry_offset        // e_entry, from the linker script
        .quad   elf_phdrs - elf_header  // e_phoff
        .quad   0               // e_shoff: no section headers
        .long   0               // e_flags
        .short  64              // e_ehsize
        .short  56              // e_phentsize
        .short  3               // e_phnum
        .short  0, 0, 0         // e_shentsize, e_shnum, e_shstrndx

elf_phdrs:
        // Headers, note, code and read-only data: the whole file.
        .long   1, 5            // PT_LOAD, R+X
        .quad   0, 0, 0
        .quad   zav_image_size, zav_image_size
        .quad   0x10000
        // The stack is not executable.
        .long   0x6474e551, 6   // PT_GNU_STACK, R+W
        .quad   0, 0, 0, 0, 0, 16
        .long   4, 4            // PT_NOTE, R
        .quad   elf_notes - elf_header
        .quad   elf_notes - elf_header
        .quad   elf_notes - elf_header
        .quad   elf_notes_end - elf_notes, elf_notes_end - elf_notes
        .quad   4

        .balign 4
elf_notes:
        .long   4, 4, 1
        .ascii  "ZAV\0"
        .long   110000000       // version 1.10
elf_notes_end:

        .section .note.GNU-stack, "", @progbits
