#!/usr/bin/env bash
# bench_aarch64_loader.sh BUILD_DIR: the cost of starting an aarch64 program
# through zav-aarch64 against the kernel starting the same file itself,
# both through qemu-aarch64-static registered as the binfmt handler of a
# user namespace of the benchmark's own, in the same run with interleaved
# rounds. The program is the daemon's aarch64 program from the image
# (zav-aarch64 IMAGE -h against the assimilated copy -h) when the image
# carries it, else a plain static aarch64 program. Aim: at most 1.3.
set -euo pipefail
build=$(cd "${1:?usage: bench_aarch64_loader.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zav=$build/zav-aarch64
[ -x "$zav" ] || { echo "skipped: $zav is not built"; exit 0; }
qemu=$(command -v qemu-aarch64-static) || { echo "skipped: no qemu-aarch64-static"; exit 0; }
command -v aarch64-linux-gnu-gcc >/dev/null || { echo "skipped: no aarch64-linux-gnu-gcc"; exit 0; }

# shellcheck source=../tests/loader/aarch64/binfmt.sh
. "$here/../tests/loader/aarch64/binfmt.sh"
if [ "${BENCH_INSIDE:-}" != 1 ]; then
  BENCH_INSIDE=1 aarch64_enter_namespace "$0" "$@" || exit 0
fi
why=$(aarch64_binfmt_register) || { echo "skipped: $why"; exit 0; }

T=$(mktemp -d "${TMPDIR:-/tmp}/zav-bench.XXXXXX")
trap 'rm -rf "$T"' EXIT
g++ -O2 -std=c++20 -o "$T/spawn" "$here/bench_loader_spawn.cc"
image=$build/dropmoatd
if [ -f "$image" ] && "$zav" "$image" -h >/dev/null 2>&1; then
  # The assimilated copy, made by the image's own launcher: the host's
  # shell, with a uname that answers aarch64, writes the aarch64 header.
  mkdir "$T/bin"
  printf '#!/bin/sh\necho aarch64\n' >"$T/bin/uname"
  chmod 755 "$T/bin/uname"
  cp "$image" "$T/native"
  (cd "$T" && env -i PATH="$T/bin:/usr/bin:/bin" sh ./native --assimilate)
  [ "$(od -An -tu2 -j18 -N2 "$T/native" | tr -d ' ')" = 183 ] ||
    { echo "FAIL: the assimilated copy has no aarch64 header"; exit 1; }
  what="the daemon's aarch64 program, -h (zav-aarch64 IMAGE against the assimilated copy)"
  direct_cmd=("$T/native" -h)
  loaded_cmd=("$zav" "$image" -h)
else
  printf 'int main(void) { return 0; }\n' >"$T/noop.c"
  aarch64-linux-gnu-gcc -O2 -static -o "$T/noop" "$T/noop.c"
  what="a plain static aarch64 program (the image carries no aarch64 program)"
  direct_cmd=("$T/noop")
  loaded_cmd=("$zav" "$T/noop")
fi

N=${BENCH_AARCH64_N:-100}
ROUNDS=${BENCH_AARCH64_ROUNDS:-5}
read -r direct loaded < <("$T/spawn" "$N" "$ROUNDS" "${direct_cmd[@]}" -- "${loaded_cmd[@]}")
ratio=$(awk -v a="$loaded" -v b="$direct" 'BEGIN { printf "%.3f", a / b }')
echo "program:                $what"
echo "kernel (qemu) starts it: ${direct} us per start (best of $ROUNDS rounds of $N)"
echo "zav-aarch64 starts it:   ${loaded} us per start"
if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.3) }'; then verdict=ok; else verdict="MISSED aim"; fi
echo "ratio zav-aarch64/kernel: ${ratio} (aim: <= 1.3): $verdict"
[ "$verdict" = ok ]
