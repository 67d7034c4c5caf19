#!/bin/bash
# The zav-aarch64 file as readelf reads it: an aarch64 ET_DYN file with no
# sections, one R+X PT_LOAD from offset 0 to the end of the file at address
# 0 (so the kernel picks the base), a non-executable stack, and the ZAV
# version note; and nothing in it for a dynamic linker.
#
#   layout_test.sh ZAV_AARCH64
set -u
f=$1
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
h=$(readelf -hW "$f") || { echo "FAIL: readelf -h"; exit 1; }
for want in "Type: *DYN" "Machine: *AArch64" "Number of section headers: *0" \
            "Number of program headers: *3"; do
  grep -Eq "$want" <<<"$h" || fail "header: no '$want'"
done
size=$(printf '0x%06x' "$(stat -c %s "$f")")
l=$(readelf -lW "$f")
grep -Eq "^ *LOAD +0x000000 0x0+ 0x0+ $size $size R E 0x10000$" <<<"$l" ||
  fail "not one R+X load of the whole file ($size bytes) at 0: $(grep LOAD <<<"$l")"
[ "$(grep -c ' LOAD ' <<<"$l")" = 1 ] || fail "more than one PT_LOAD"
grep -Eq "^ *GNU_STACK .* RW  0x10$" <<<"$l" || fail "no read-write PT_GNU_STACK"
grep -Eq "INTERP|DYNAMIC" <<<"$l" && fail "a header for a dynamic linker: $l"
n=$(readelf -nW "$f")
grep -Eq "ZAV +0x00000004.*80 77 8e 06" <<<"$n" || fail "no ZAV note of version 1.10: $n"
[ "$failed" = 0 ] && echo "ok: zav-aarch64's layout"
exit "$failed"
