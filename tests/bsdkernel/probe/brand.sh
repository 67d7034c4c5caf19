#!/bin/sh
# Sets an ELF file's EI_OSABI byte (offset 7) to FreeBSD's, 9: the linker
# leaves it 0.
set -e
printf '\011' | dd of="$1" bs=1 seek=7 conv=notrunc status=none
