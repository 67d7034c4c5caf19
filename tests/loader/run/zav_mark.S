// The note by which the loader knows a program as one of ours and hands it
// its path in rdx; linked into the probe, left out of its plain twin.
        .section .note.zav, "a", @note
        .balign 4
        .long   4, 4, 1                 // name size, descriptor size, type
        .asciz  "ZAV"
        .long   110000000               // version 1.10

        .section .note.GNU-stack,"",@progbits
