#!/bin/bash
# The x86-64 daemon's program stands on base/ and sys/ alone: no piece of
# the C library in it, no thread-local storage and no instruction that
# reads the thread pointer (%fs), which no host but Linux under glibc would
# have set up, and no symbol left for a dynamic linker.
#
#   program_check.sh DROPMOATD_ELF
set -u
elf=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v objdump >/dev/null && command -v readelf >/dev/null && command -v nm >/dev/null ||
  { echo "skip: no binutils"; exit 77; }

fs=$(objdump -d --no-show-raw-insn "$elf" | grep -c '%fs')
[ "$fs" = 0 ] || { objdump -d "$elf" | grep '%fs' | head; fail "$fs instructions name %fs"; }

segments=$(readelf -lW "$elf" | awk '$1 ~ /^(TLS|INTERP|DYNAMIC)$/ { print $1 }')
[ -z "$segments" ] || fail "segments a static program of ours has no use for: $segments"

undefined=$(nm -u "$elf" | grep -v ' w ')
[ -z "$undefined" ] || fail "undefined symbols: $undefined"

# Names only the C library's start-up, stdio or malloc would bring.
glibc=$(nm "$elf" | awk '{ print $NF }' |
  grep -E '^(__libc_start_main|_IO_|__libc_malloc|_dl_relocate_static_pie|__libc_setup_tls)' | head -3)
[ -z "$glibc" ] || fail "C library code linked: $glibc"
exit 0
