#!/bin/bash
# zav-apple.c compiled for this machine with ZAV_NO_JUMP: it reads, checks
# and maps aarch64 programs as on Apple silicon and prints what the
# program would get instead of jumping. The entry and the code word there
# must be what readelf and the file itself say, the host code 1 on the
# Linux road and 8 on the macOS road, which also hands an empty auxiliary
# vector and uses 16 KiB pages: a program whose segments are congruent only
# modulo 4096 is refused there and taken on Linux.
#
# On macOS the loader keeps clear of its own image, which it finds from
# its Mach-O header: the walk of that header is checked on the x86-64
# Mach-O header of the daemon's image, copied to the start of the file as
# the launcher does on macOS, against llvm-objdump's reading of it.
#
#   apple_source_test.sh NOJUMP NOJUMP_MACOS DIR AARCH64_GCC MAKE_IMAGE ZAVTOOL IMAGE [ELF]
#
# ELF, the aarch64 program's own file, is given once the image carries it;
# then the program is mapped from the image on both roads as well.
set -u
linux=$1 macos=$2 dir=$3 cc=$4 make_image=$5 zavtool=$6 image=$7 elf=${8:-}
T=$(mktemp -d) || exit 1
trap 'rm -rf "$T"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

field() { sed -n "s/^$1=//p" "$2"; }

# The code word at the entry, from the file: the entry's offset in the
# PT_LOAD that holds it.
code_at_entry() {
  local prog=$1 entry type off vaddr filesz memsz rest
  entry=$(readelf -h "$prog" | awk '/Entry point/ { print $4 }')
  while read -r type off vaddr _ filesz memsz rest; do
    [ "$type" = LOAD ] || continue
    if (( entry >= vaddr && entry < vaddr + memsz )); then
      printf '0x%x' "$(od -An -tu4 -j $((off + entry - vaddr)) -N4 "$prog" | tr -d ' ')"
      return
    fi
  done < <(readelf -lW "$prog")
}

wrong_machine="couldn't find ELF header with aarch64 machine type"
"$make_image" "$dir/probe" "$T/probe.img" || { echo "FAIL: no image of the probe"; exit 1; }

for road in linux macos; do
  loader=${!road}
  # From an image: the aarch64 statement after the x86-64 one, the path in x2.
  "$loader" "$T/probe.img" a >"$T/out" 2>&1 || fail "$road image: $(cat "$T/out")"
  [ "$(field x2 "$T/out")" = "$T/probe.img" ] || fail "$road image: $(cat "$T/out")"
  [ "$(field code "$T/out")" = "$(code_at_entry "$dir/probe")" ] ||
    fail "$road image: code word $(field code "$T/out") at the entry"
  want_os=0x1; [ $road = macos ] && want_os=0x8
  for prog in buffered probe_mark; do
    "$loader" "$dir/$prog" a >"$T/out" 2>&1 || { fail "$road $prog: $(cat "$T/out")"; continue; }
    entry=$(readelf -h "$dir/$prog" | awk '/Entry point/ { print $4 }')
    [ "$(field entry "$T/out")" = "$entry" ] ||
      fail "$road $prog: entry $(field entry "$T/out"), not $entry"
    code=$(code_at_entry "$dir/$prog")
    [ "$(field code "$T/out")" = "$code" ] ||
      fail "$road $prog: code word $(field code "$T/out") at the entry, the file has $code"
    [ "$(field x1 "$T/out")" = $want_os ] || fail "$road $prog: x1 $(field x1 "$T/out")"
    want_x2="(0)"; [ $prog = probe_mark ] && want_x2=$dir/$prog
    [ "$(field x2 "$T/out")" = "$want_x2" ] || fail "$road $prog: x2 $(field x2 "$T/out")"
    pairs=$(field "auxv pairs" "$T/out")
    if [ $road = macos ]; then
      [ "$pairs" = 0x0 ] || fail "macos $prog: $pairs auxiliary pairs, macOS has none"
    else
      [ "$pairs" != 0x0 ] || fail "linux $prog: the kernel's auxiliary vector is lost"
    fi
  done
  if [ -n "$elf" ]; then
    "$loader" "$image" -h >"$T/out" 2>&1 || fail "$road daemon image: $(cat "$T/out")"
    entry=$(readelf -h "$elf" | awk '/Entry point/ { print $4 }')
    [ "$(field entry "$T/out")" = "$entry" ] && [ "$(field x2 "$T/out")" = "$image" ] &&
      [ "$(field code "$T/out")" = "$(code_at_entry "$elf")" ] ||
      fail "$road daemon image: $(cat "$T/out"), the program's entry is $entry"
  fi
  "$loader" /bin/true >"$T/out" 2>&1
  [ "$(cat "$T/out")" = "zav error: /bin/true: $wrong_machine" ] ||
    fail "$road: an x86-64 program: $(cat "$T/out")"
done

# 4 KiB pages only: the text ends and the data begins within one 16 KiB
# page, with different protections, and the data's offset and address
# agree modulo 4096 only. With 16 KiB pages the two segments overlap, which
# the checks find first.
printf 'int x = 1;\nint main(void) { return x - 1; }\n' >"$T/p4k.c"
"$cc" -static -O2 -Wl,-z,max-page-size=4096 -Wl,-z,common-page-size=4096 -o "$T/p4k" "$T/p4k.c"
"$linux" "$T/p4k" >"$T/out" 2>&1 || fail "linux: the 4 KiB program: $(cat "$T/out")"
"$macos" "$T/p4k" >"$T/out" 2>&1
[ "$(cat "$T/out")" = "zav error: $T/p4k: ELF segments overlap each others virtual memory" ] ||
  fail "macos: the 4 KiB program: $(cat "$T/out")"

# The Mach-O walk: from the header to the end of the last segment that is
# mapped, counted from the segment that maps the file's start.
at=$("$zavtool" info "$image" | awk '$3 == "Mach-O" && $6 == "x86-64" { print $1; exit }')
cp "$image" "$T/mac"
dd if="$T/mac" of="$T/mac" bs=1 skip=$((at)) count=528 conv=notrunc 2>/dev/null
lo= hi=0 text=
while read -r key value; do
  case $key in
    vmaddr) a=$((value)) ;;
    vmsize) z=$((value)) ;;
    fileoff) o=$value ;;
    filesize) f=$value ;;
    initprot)
      [ "$value" = --- ] && continue
      [ "$o" = 0 ] && [ "$f" != 0 ] && text=$a
      { [ -z "$lo" ] || ((a < lo)); } && lo=$a
      ((a + z > hi)) && hi=$((a + z)) ;;
  esac
done < <(llvm-objdump-14 --macho --private-headers "$T/mac")
want=$(printf 'start-header=0x%x\nend-header=0x%x' $((lo - text)) $((hi - text)))
got=$("$linux" --macho-range "$T/mac" 0)
[ -n "$at" ] && [ "$got" = "$want" ] || fail "the Mach-O walk at $at: $got, llvm-objdump: $want"

[ "$failed" = 0 ] && echo "ok: zav-apple.c maps aarch64 programs on the Linux and the macOS road"
exit "$failed"
