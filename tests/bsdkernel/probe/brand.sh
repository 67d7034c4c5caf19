#!/bin/sh
# Sets an ELF file's EI_OSABI byte (offset 7): FreeBSD's is 9, NetBSD's 2.
# The linker leaves it 0.
set -e
printf "\\$(printf '%03o' "$2")" | dd of="$1" bs=1 seek=7 conv=notrunc status=none
