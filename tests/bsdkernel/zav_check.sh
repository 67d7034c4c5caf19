#!/usr/bin/env bash
# zav's FreeBSD and NetBSD roads for real: zav itself started as a FreeBSD
# or NetBSD program under the test kernel (so what it finds at entry is
# that kernel's start-up block: on FreeBSD the block in rdi, each kernel's
# own auxiliary vector numbers), loading real programs nobody here wrote,
# the FreeBSD and NetBSD esbuild builds, whose output must be the one they
# give started directly and the Linux build's (a minify; a bundle, as the
# Linux build's). Then zav's error lines under
# each personality, which must be Linux's but for the host's errno
# numbers; the probe's checks through zav; and what the probe finds at its
# first instruction, started directly and through zav.
set -euo pipefail
BUILD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/require_check.sh"
bsdk_require_check "$BUILD"
KERNEL=$BUILD/tests/bsdkernel/bsdkernel
ZAV=$BUILD/zav
PROBES=$BUILD/tests/bsdkernel
DIR=$BUILD/bsd-programs
REF=$DIR/esbuild-linux-x64-0.28.2/package/bin/esbuild

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# The test kernel says so on stderr when a call is not translated.
untranslated() {
  if grep -q "not translated" "$1"; then fail "$2: $(grep "not translated" "$1" | head -1)"; fi
}

# About 2 MB of small functions; the same bytes every run.
awk 'BEGIN {
  for (i = 0; i < 20000; i++)
    printf "function g%d(a, b) { var t = a * %d + b; if (t > %d) { return \"z%d\" + t; } return t - %d; }\n",
      i, i % 89 + 1, i * 5, i, i % 11
  print "console.log(g7(2, 3));"
}' >"$WORK/input.js"
"$REF" --minify <"$WORK/input.js" >"$WORK/ref-minify.js"
# A bundle reads a tree of modules: directories, stat, relative imports.
mkdir -p "$WORK/tree/src/lib" "$WORK/tree/src/util"
echo "import { mul } from './lib/mul.js'; import { tag } from './util'; console.log(tag(mul(6, 7)));" \
  >"$WORK/tree/src/main.js"
echo 'export function mul(a, b) { return a * b; }' >"$WORK/tree/src/lib/mul.js"
echo 'export function tag(v) { return "v=" + v; }' >"$WORK/tree/src/util/index.js"
(cd "$WORK/tree" && "$REF" --bundle src/main.js) >"$WORK/ref-bundle.js"

# OS, esbuild build, the --version it prints.
ROADS=(
  "freebsd $DIR/esbuild-freebsd-x64-0.28.2/package/bin/esbuild $("$REF" --version)"
  "netbsd $DIR/esbuild-netbsd-x64-0.28.2/package/bin/esbuild $("$REF" --version)"
  "freebsd $DIR/esbuild-freebsd-64-0.14.54/package/bin/esbuild 0.14.54"
)
for road in "${ROADS[@]}"; do
  read -r os prog want <<<"$road"
  name="$os $(basename "$(dirname "$(dirname "$(dirname "$prog")")")")"
  zav=("$KERNEL" "--$os-program" "$ZAV" "$ZAV")
  : >"$WORK/err"
  direct=$("$KERNEL" "$prog" --version 2>>"$WORK/err") || fail "$name --version, started directly: $(head -3 "$WORK/err")"
  [ "$direct" = "$want" ] || fail "$name --version, started directly, printed '$direct', not '$want'"
  got=$("${zav[@]}" "$prog" --version 2>>"$WORK/err") || fail "$name --version through zav: $(head -3 "$WORK/err")"
  [ "$got" = "$want" ] || fail "$name --version through zav printed '$got', not '$want'"
  got=$("${zav[@]}" - "$prog" esbuild --version 2>>"$WORK/err") ||
    fail "$name through 'zav - PROG ARGV0': $(head -3 "$WORK/err")"
  [ "$got" = "$want" ] || fail "$name through 'zav - PROG ARGV0' printed '$got', not '$want'"
  got=$(PATH="$(dirname "$prog"):$PATH" "${zav[@]}" esbuild --version 2>>"$WORK/err") ||
    fail "$name found by zav in PATH: $(head -3 "$WORK/err")"
  [ "$got" = "$want" ] || fail "$name found by zav in PATH printed '$got', not '$want'"
  "$KERNEL" "$prog" --minify <"$WORK/input.js" >"$WORK/direct.js" 2>>"$WORK/err" ||
    fail "$name --minify, started directly: $(head -3 "$WORK/err")"
  "${zav[@]}" "$prog" --minify <"$WORK/input.js" >"$WORK/zav.js" 2>>"$WORK/err" ||
    fail "$name --minify through zav: $(head -3 "$WORK/err")"
  cmp -s "$WORK/direct.js" "$WORK/zav.js" || fail "$name --minify through zav differs from the direct run's"
  cmp -s "$WORK/ref-minify.js" "$WORK/zav.js" || fail "$name --minify through zav differs from the Linux build's"
  (cd "$WORK/tree" && "${zav[@]}" "$prog" --bundle src/main.js) >"$WORK/bundle.js" 2>>"$WORK/err" ||
    fail "$name --bundle through zav: $(head -3 "$WORK/err")"
  cmp -s "$WORK/ref-bundle.js" "$WORK/bundle.js" || fail "$name --bundle through zav differs from the Linux build's"
  untranslated "$WORK/err" "$name"
  echo "ok $name through zav: --version in three forms, --minify, --bundle"
done

# zav's error lines. Each case is run by zav on Linux and by zav started
# as a FreeBSD and as a NetBSD program; the lines and the status 127 must
# be the same, but for the host's own number of an errno that differs
# (ELOOP 40 and 62, ENAMETOOLONG 36 and 63).
E=$WORK/e
mkdir -p "$E/dir"
FB_ESBUILD=$DIR/esbuild-freebsd-x64-0.28.2/package/bin/esbuild
awk 'BEGIN { for (i = 0; i < 40; i++) print "not a program, only text" }' >"$E/text"
head -c 10 "$FB_ESBUILD" >"$E/tiny"
head -c 100 "$FB_ESBUILD" >"$E/cut-headers"
head -c 1000000 "$FB_ESBUILD" >"$E/cut-segments"
head -c 8192 "$FB_ESBUILD" >"$E/elf32"
printf '\001' | dd of="$E/elf32" bs=1 seek=4 conv=notrunc status=none  # EI_CLASS
chmod +x "$E"/*
ln -s loop "$E/loop"
mkfifo "$E/fifo"  # opened without waiting for a writer (O_NONBLOCK, each host's value)
long=$E/$(printf 'x%.0s' $(seq 1 300))
CASES=(no-such-program "$E/none" "$E/text" "$E/tiny" "$E/cut-headers" "$E/cut-segments" "$E/elf32"
       "$E/loop" "$long" "$E/dir" "$E/fifo")
for os in freebsd netbsd; do
  for c in "${CASES[@]}"; do
    st=0
    timeout 60 "$ZAV" "$c" >"$WORK/lx.out" 2>"$WORK/lx.err" || st=$?
    want="status $st: $(sed -e 's/errno 40$/errno 62/' -e 's/errno 36$/errno 63/' "$WORK/lx.err")"
    st=0
    timeout 60 "$KERNEL" "--$os-program" "$ZAV" "$ZAV" "$c" >"$WORK/bsd.out" 2>"$WORK/bsd.err" || st=$?
    got="status $st: $(cat "$WORK/bsd.err")"
    case "$want" in "status 127: zav error: "*) ;; *) fail "zav on Linux for $c: $want" ;; esac
    [ "$got" = "$want" ] || fail "zav as a $os program for $c: '$got', not '$want'"
    if [ -s "$WORK/bsd.out" ]; then fail "zav as a $os program for $c wrote to stdout: $(head -c 200 "$WORK/bsd.out")"; fi
  done
  echo "ok $os: zav's error lines as on Linux, with the host's errno"
done
# The Linux lines themselves, so that the comparison above compares what
# it should.
for pair in "no-such-program:not found (maybe chmod +x or ./ needed)" "$E/none:open failed w/ errno 2" \
  "$E/text:didn't embed ELF magic" "$E/tiny:too small" "$E/cut-headers:truncated read of ELF program headers" \
  "$E/cut-segments:ELF segments extend past the end of the file" "$E/elf32:32-bit ELF isn't supported" \
  "$E/loop:open failed w/ errno 40" "$long:open failed w/ errno 36" "$E/dir:read failed w/ errno 21" \
  "$E/fifo:read failed w/ errno 29"; do
  c=${pair%%:*}
  line="zav error: $c: ${pair#*:}"
  got=$(timeout 60 "$ZAV" "$c" 2>&1) || true
  [ "$got" = "$line" ] || fail "zav on Linux for $c: '$got', not '$line'"
done

# A position-independent program (ET_DYN, no PT_DYNAMIC), which zav maps
# at an address it asks each host's mmap for: written here, as no real
# BSD program is one. It writes a line and exits 0 with the calls both
# BSDs number alike (write 4, exit 1).
python3 - "$WORK/pie" <<'PY'
import struct, sys
msg = b"a position-independent program\n"
code = bytearray()
code += b"\x48\x8d\x35\0\0\0\0"                  # lea msg(%rip), %rsi
code += b"\xbf\x01\x00\x00\x00"                    # mov $1, %edi
code += b"\xba" + struct.pack("<I", len(msg))       # mov $len, %edx
code += b"\xb8\x04\x00\x00\x00\x0f\x05"            # mov $4, %eax; syscall
code += b"\x31\xff\xb8\x01\x00\x00\x00\x0f\x05"    # xor %edi, %edi; mov $1, %eax; syscall
code[3:7] = struct.pack("<i", len(code) - 7)
entry = 64 + 56
size = entry + len(code) + len(msg)
ehdr = b"\x7fELF\x02\x01\x01" + b"\0" * 9 + struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, entry, 64, 0, 0, 64, 56, 1, 0, 0, 0)
phdr = struct.pack("<IIQQQQQQ", 1, 5, 0, 0, 0, size, size, 0x1000)
open(sys.argv[1], "wb").write(ehdr + phdr + bytes(code) + msg)
PY
chmod +x "$WORK/pie"
for os in freebsd netbsd; do
  got=$("$KERNEL" "--$os-program" "$ZAV" "$ZAV" "$WORK/pie" 2>"$WORK/err") || fail "the ET_DYN program as $os: $(head -3 "$WORK/err")"
  [ "$got" = "a position-independent program" ] || fail "the ET_DYN program as $os printed '$got'"
  untranslated "$WORK/err" "the ET_DYN program as $os"
done
echo "ok an ET_DYN program through zav on both"

# The probe's checks through zav, as probe_check.sh runs them directly
# (SIOCGIFCONF and PF_ROUTE in a network namespace of the test's own).
cat >"$WORK/pfctl" <<'SH'
#!/bin/sh
printf '%s\n' "$*" >"$STANDIN_RECORD"
SH
chmod +x "$WORK/pfctl"
IP=$(command -v ip || true)
netns=0
if [ -n "$IP" ] && unshare -rn true 2>/dev/null; then netns=1; fi
for os in freebsd netbsd; do
  probe=$PROBES/${os}_probe
  if [ $netns = 1 ]; then
    unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$KERNEL" "--$os-program" "$ZAV" "$ZAV" \
      "$probe" "$WORK" 0 "$WORK/pfctl" "$IP" >"$WORK/out" 2>"$WORK/err" || true
  else
    "$KERNEL" "--$os-program" "$ZAV" "$ZAV" "$probe" "$WORK" "$(id -u)" "$WORK/pfctl" \
      >"$WORK/out" 2>"$WORK/err" || true
  fi
  if grep -q '^FAIL' "$WORK/out" || ! grep -q '^ok a BSD program started by a Linux one is translated$' "$WORK/out"; then
    cat "$WORK/out" "$WORK/err"
    fail "${os}_probe through zav did not pass every check"
  fi
  untranslated "$WORK/err" "${os}_probe through zav"
  echo "ok ${os}_probe's checks through zav"
done

# What the probe finds at its first instruction. Started directly it is
# the test kernel's start-up block, as each BSD kernel makes it: rcx and
# rdx 0, on FreeBSD rdi = the block, the auxiliary vector's program
# headers and entry the program's own, its path as the executable's.
# Through zav: rcx the host's code (32 FreeBSD, 64 NetBSD); rdx 0 for a
# program without the loader's note, its path for one with it; rdi and
# rsp as the kernel has them; the program headers its own, but AT_ENTRY
# and the executable's path still the loader's.
handoff() {  # os probe argv0 rcx rdx entry execpath
  local rdi=0
  [ "$1" = freebsd ] && rdi=block
  printf 'argv0 %s\nrcx %s\nrdx %s\nrdi %s\nrsp block\nphent 56\nphdr own\nentry %s\nexecpath %s\n' \
    "$3" "$4" "$5" "$rdi" "$6" "$7"
}
check_handoff() {  # what, want, command...
  local what=$1 want=$2 got
  shift 2
  got=$("$@" 2>"$WORK/err") || fail "$what: status $?: $(head -3 "$WORK/err")"
  [ "$got" = "$want" ] || fail "$what: handed
$got
not
$want"
}
for road in "freebsd 32 freebsd_probe" "netbsd 64 netbsd_probe" "freebsd 32 freebsd_marked_probe"; do
  read -r os code file <<<"$road"
  probe=$PROBES/$file
  path=0
  [ "$file" = freebsd_marked_probe ] && path=$probe
  check_handoff "$file started directly" "$(handoff "$os" "$probe" "$probe" 0 0 own "$probe")" \
    "$KERNEL" "$probe" handoff
  check_handoff "$file through zav" "$(handoff "$os" "$probe" "$probe" "$code" "$path" other "$ZAV")" \
    "$KERNEL" "--$os-program" "$ZAV" "$ZAV" "$probe" handoff
  check_handoff "$file through 'zav - PROG ARGV0'" "$(handoff "$os" "$probe" probe "$code" "$path" other "$ZAV")" \
    "$KERNEL" "--$os-program" "$ZAV" "$ZAV" - "$probe" probe handoff
  check_handoff "$file found by zav in PATH" "$(handoff "$os" "$probe" "$file" "$code" "$path" other "$ZAV")" \
    env PATH="$PROBES:$PATH" "$KERNEL" "--$os-program" "$ZAV" "$ZAV" "$file" handoff
  echo "ok $file's hand-off, started directly and through zav"
done
