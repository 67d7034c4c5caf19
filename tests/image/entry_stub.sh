#!/bin/bash
# The program's entry stub on a host other than Linux: one line to
# descriptor 2 and exit status 127, made with that host's own system-call
# numbers. On this Linux machine those numbers mean other calls (or none),
# so strace shows which ones the stub made and with what arguments.
#
#   entry_stub.sh HARNESS    (tests/image/entry_harness.S: rcx = argc)
set -u
harness=$1
command -v strace >/dev/null || { echo "skip: no strace"; exit 77; }
strace -o /dev/null true 2>/dev/null || { echo "skip: strace cannot trace here"; exit 77; }
T=$(mktemp -d) || exit 1
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Length of "error: this build runs on Linux only\n".
len=0x25

# macOS (code 8): the BSD numbers in the Unix class, 0x2000004 and 0x2000001.
strace -o "$T/mac" -e raw=all "$harness" 1 2 3 4 5 6 7 >/dev/null 2>&1
grep -q "^syscall_0x2000004(0x2, 0x[0-9a-f]*, $len," "$T/mac" || { cat "$T/mac"; fail "macOS write"; }
grep -q '^syscall_0x2000001(0x7f,' "$T/mac" || { cat "$T/mac"; fail "macOS exit 127"; }

# FreeBSD (code 32): write 4 and exit 1, which Linux reads as stat and write.
strace -o "$T/bsd" -e raw=all "$harness" $(seq 31) >/dev/null 2>&1
grep -q "^stat(0x2, 0x[0-9a-f]*)" "$T/bsd" || { cat "$T/bsd"; fail "BSD write (number 4)"; }
grep -q "^write(0x7f, 0x[0-9a-f]*, $len)" "$T/bsd" || { cat "$T/bsd"; fail "BSD exit 127 (number 1)"; }

# Linux (code 1): straight on into the C library and main.
"$harness" >"$T/linux" || fail "Linux start status"
grep -qx 'host=1' "$T/linux" || fail "Linux start: host code"
grep -qx 'tls=42' "$T/linux" || fail "Linux start: thread-local data"
exit 0
