#!/bin/bash
# aarch64 programs started for real through zav-aarch64 and through the
# Apple-silicon loader source built for Linux: inside a user namespace of
# its own the test registers qemu-aarch64-static as the binfmt handler of
# aarch64 ELF files (F flag), so that the kernel starts them as an aarch64
# machine would, and nothing outside the namespace changes. Programs from
# their own C library's entry give the same output, error output and exit
# status through each loader as when the kernel starts them; the probe
# shows the hand-off registers.
#
#   run_test.sh ZAV_AARCH64 "ZAV_APPLE..." DIR MAKE_IMAGE [IMAGE]
#
# ZAV_APPLE... are the builds of zav-apple.c for Linux (with gcc, and with
# clang as on macOS), separated by spaces.
# DIR holds the programs (tests/loader/aarch64/CMakeLists.txt); MAKE_IMAGE
# wraps one into a small image whose first header statement is an x86-64
# one. With the daemon's image (when it carries the aarch64 program), the
# loaders also start the daemon's aarch64 program from it. Exit status 77
# means skipped.
set -u
# shellcheck source=binfmt.sh
. "$(dirname "$0")/binfmt.sh"
[ "${1:-}" = --inside ] || aarch64_enter_namespace "$0" --inside "$@" || exit 77
shift
zav=$1 apple=$2 dir=$3 make_image=$4 image=${5:-}
qemu=$(command -v qemu-aarch64-static)
why=$(aarch64_binfmt_register) || { echo "SKIP: $why"; exit 77; }

T=$(mktemp -d) || exit 1
trap 'rm -rf "$T"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The kernel starts an aarch64 file now: the registration works.
out=$("$dir/probe" 2>&1) || true
case $out in
  x0=0x0*) ;;
  *) echo "SKIP: the registered handler does not start aarch64 files: $out"; exit 77 ;;
esac

for p in buffered probe; do
  "$make_image" "$dir/$p" "$T/$p.img" || { echo "FAIL: no image of $p"; exit 1; }
done

# Output, error output and status of one command line.
capture() {  # file, command...
  local f=$1; shift
  "$@" >"$f.out" 2>"$f.err"
  echo "status $?" >>"$f.err"
}

# name | reference command | command through the loader (LOADER is replaced).
# Without the P flag the kernel hands the handler the path as argv[0];
# where the loader keeps another argv[0], qemu -0 gives the reference.
cases="buffered, no arguments|$dir/buffered|LOADER $dir/buffered
buffered with arguments|$dir/buffered a b|LOADER $dir/buffered a b
mapped at 0x800000000|$dir/buffered_high a|LOADER $dir/buffered_high a
from an image, its argv[0] the image|$qemu -0 $T/buffered.img $dir/buffered a|LOADER $T/buffered.img a
exit(3) below main|$dir/exit|LOADER $dir/exit
atexit and a static destructor|$dir/atexit|LOADER $dir/atexit
hyphen form|$qemu -0 NAME $dir/buffered a|LOADER - $dir/buffered NAME a
found on PATH (argv[0] as typed)|$qemu -0 buffered $dir/buffered x|env PATH=$dir LOADER buffered x"

wrong_machine="couldn't find ELF header with aarch64 machine type"
# shellcheck disable=SC2086
for loader in "$zav" $apple; do
  while IFS='|' read -r name ref through; do
    # shellcheck disable=SC2086
    capture "$T/ref" $ref
    # shellcheck disable=SC2086
    capture "$T/got" ${through//LOADER/$loader}
    cmp -s "$T/ref.out" "$T/got.out" && cmp -s "$T/ref.err" "$T/got.err" ||
      fail "$(basename "$loader"): $name: differs from the kernel's run:" \
        "$(diff "$T/ref.err" "$T/got.err" | head -5)"
  done <<<"$cases"

  # The hand-off: x0 = 0 for the C library's start, x1 = Linux, x2 = the
  # path for the program with the loader's note only, the rest 0.
  want() {  # program, x2
    printf 'x0=0x0\nx1=0x1\nx2=%s\nothers=0x0\nsp%%16=0x0\nargc=0x2\nargv=%s\nargv=a' "$2" "$1"
  }
  got=$("$loader" "$dir/probe" a 2>&1)
  [ "$got" = "$(want "$dir/probe" "(0)")" ] || fail "$(basename "$loader"): plain probe: $got"
  got=$("$loader" "$dir/probe_mark" a 2>&1)
  [ "$got" = "$(want "$dir/probe_mark" "$dir/probe_mark")" ] ||
    fail "$(basename "$loader"): marked probe: $got"
  # From an image's header statement: a program of ours.
  got=$("$loader" "$T/probe.img" a 2>&1)
  [ "$got" = "$(want "$T/probe.img" "$T/probe.img")" ] ||
    fail "$(basename "$loader"): probe from an image: $got"
  got=$("$loader" - "$dir/probe" 2>&1)
  case $got in *"argc=0x0") ;; *) fail "$(basename "$loader"): zav - PROG: $got" ;; esac

  if [ -n "$image" ]; then
    # The daemon finds its store through the path in x2: --ftrace names
    # functions from .symtab.arm64. (Its usage text through both loaders:
    # tests/image/aarch64_image_test.sh.)
    "$loader" "$image" --ftrace -h 2>&1 >/dev/null | grep -q ' ftrace     StartOpts$' ||
      fail "$(basename "$loader"): --ftrace names no functions of the aarch64 program"
  fi

  # Not an aarch64 program: the loader's own error line and status.
  "$loader" /bin/true >"$T/out" 2>&1
  rc=$?
  [ "$rc" = 127 ] &&
    [ "$(cat "$T/out")" = "zav error: /bin/true: $wrong_machine" ] ||
    fail "$(basename "$loader"): an x86-64 program: status $rc, $(cat "$T/out")"
done

# The kernel itself gives x1 = x2 = 0.
got=$("$dir/probe" a)
case $got in "x0=0x0
x1=0x0
x2=(0)"*) ;; *) fail "the kernel's own start: $got" ;; esac

[ "$failed" = 0 ] && echo "ok: aarch64 programs through the aarch64 loaders match the kernel's runs"
exit "$failed"
