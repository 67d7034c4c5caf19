#!/bin/sh
# Writes zav-apple.c, the one C file that the launcher compiles into the
# loader on macOS on Apple silicon: the loader's core sources (written in
# the part of C++ that is also C) in the order they need each other, the
# aarch64 jump, and the file's own part (posix.c). Includes of the tree's
# own headers are dropped, since every header is already in the file; so
# are those of the generated ones under GENERATED_DIR (the version).
# usage: make_source.sh SOURCE_DIR OUTPUT GENERATED_DIR
set -eu
src=$1
out=$2
gen=$3
tmp=$out.tmp.$$
trap 'rm -f "$tmp"' EXIT
{
  echo '// zav-apple.c: the zav loader for macOS on Apple silicon, one file made'
  echo '// from the loader sources of dropmoat. Build: cc -w -O -o zav zav-apple.c'
  echo '#define ZAV_AARCH64 1'
  # Before any header: a C library in a strict language mode (-std=c99)
  # shows pread and MAP_ANONYMOUS only when asked; macOS shows them anyway.
  echo '#define _DEFAULT_SOURCE 1'
  echo
  echo '// ---- dropmoat/version.h ----'
  cat "$gen/dropmoat/version.h"
  for f in lang.h elf.h sys.h print.h host.h commandv.h scan.h tryelf.h loader_main.h \
           print.cc commandv.cc host.cc scan.cc tryelf.cc loader_main.cc \
           aarch64/enter.cc apple/posix.c; do
    echo
    echo "// ---- loader/$f ----"
    [ "$f" = aarch64/enter.cc ] && echo '#ifndef ZAV_NO_JUMP'
    sed -e '/^#include "loader\//d' -e '/^#include "dropmoat\//d' -e '/^#pragma once$/d' "$src/loader/$f"
    [ "$f" = aarch64/enter.cc ] && echo '#endif'
  done
} >"$tmp"
mv -f "$tmp" "$out"
trap - EXIT
