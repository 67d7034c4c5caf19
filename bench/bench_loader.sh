#!/usr/bin/env bash
# bench_loader.sh BUILD_DIR: the cost of starting a small static program
# through the loader (zav PROG) against the kernel starting PROG itself,
# measured in the same run with interleaved rounds; prints both and the
# ratio. Aim: at most 1.2.
set -euo pipefail
build=$(cd "${1:?usage: bench_loader.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zav=${DROPMOAT_ZAV:-$build/zav}
[ -x "$zav" ] || { echo "skipped: $zav is not built"; exit 0; }

T=$(mktemp -d "${TMPDIR:-/tmp}/zav-bench.XXXXXX")
trap 'rm -rf "$T"' EXIT
g++ -O2 -std=c++20 -o "$T/spawn" "$here/bench_loader_spawn.cc"
# The program: a plain static one, the C library's whole start-up and exit
# from its own entry (the loader's one-byte read of the furthest segment end
# is part of the cost).
printf 'int main(void) { return 0; }\n' >"$T/noop.c"
gcc -O2 -static -no-pie -o "$T/noop" "$T/noop.c"

N=${BENCH_LOADER_N:-2000}
ROUNDS=${BENCH_LOADER_ROUNDS:-5}
read -r direct loaded < <("$T/spawn" "$N" "$ROUNDS" "$T/noop" -- "$zav" "$T/noop")
ratio=$(awk -v a="$loaded" -v b="$direct" 'BEGIN { printf "%.3f", a / b }')
# "us per start": microseconds for one fork, execve, run and wait, the mean
# of the best round.
echo "kernel starts PROG:     ${direct} us per start (best of $ROUNDS rounds of $N)"
echo "zav PROG:               ${loaded} us per start"
if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.2) }'; then verdict=ok; else verdict="MISSED aim"; fi
echo "ratio zav/kernel:       ${ratio} (aim: <= 1.2): $verdict"
[ "$verdict" = ok ]
