#!/usr/bin/env bash
# bench_image.sh BUILD_DIR: the cost of starting a small program packed as a
# zav image, three ways, against the kernel starting the same image after
# --assimilate, measured in the same run with interleaved rounds:
#   a start through the launcher script with the loader cache file in place
#   (sh IMAGE), and a start through the loader (zav IMAGE).
# And the cached launcher against its own floor, one shell and one exec of
# the assimilated copy (sh -c 'exec COPY'), aim at most 1.15.
set -euo pipefail
build=$(cd "${1:?usage: bench_image.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
zav=$build/zav zavtool=$build/zavtool
[ -x "$zav" ] && [ -x "$zavtool" ] || { echo "skipped: zav or zavtool is not built"; exit 0; }

T=$(mktemp -d "${TMPDIR:-/tmp}/zav-image-bench.XXXXXX")
trap 'rm -rf "$T"' EXIT
g++ -O2 -std=c++20 -o "$T/spawn" "$here/bench_loader_spawn.cc"
# The program: the C library's whole start-up and exit behind the image's
# own entry stub.
printf 'int main(void) { return 0; }\n' >"$T/noop.c"
gcc -O2 -static -no-pie -Wl,-Ttext-segment=0x404000 -Wl,-e,zav_entry -I"$root" \
  -o "$T/noop" "$T/noop.c" "$root/tests/image/probe_entry.S"
"$zavtool" build -o "$T/img" "$T/noop" "$zav"
cp "$T/img" "$T/native"
(cd "$T" && env -i PATH=/usr/bin:/bin sh ./native --assimilate)

# The spawner starts every command with an empty environment, so the
# launcher's cache file is ./.zav-1.10: run from $T, where the first start
# puts it.
cd "$T"
env -i sh ./img
[ -x ./.zav-1.10 ] || { echo "the launcher left no cache file"; exit 1; }

N=${N:-300}
ROUNDS=${ROUNDS:-5}
read -r k1 shell < <("$T/spawn" "$N" "$ROUNDS" "$T/native" -- /bin/sh "$T/img")
read -r k2 loaded < <("$T/spawn" "$N" "$ROUNDS" "$T/native" -- "$zav" "$T/img")
read -r floor cached < <("$T/spawn" "$N" "$ROUNDS" /bin/sh -c "exec $T/native" -- /bin/sh "$T/img")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# "X / Y us": the kernel's figure from the run paired with sh IMAGE (X) and
# from the run paired with zav IMAGE (Y); each ratio below uses its own.
echo "kernel starts the assimilated image: ${k1} / ${k2} us per start (best of $ROUNDS rounds of $N;"
echo "                                     measured beside sh IMAGE / beside zav IMAGE)"
echo "sh IMAGE, cached loader:             ${shell} us per start"
echo "zav IMAGE:                           ${loaded} us per start"
echo "ratio launcher/kernel:               $(ratio "$shell" "$k1")"
echo "ratio zav/kernel:                    $(ratio "$loaded" "$k2")"
echo "sh -c 'exec COPY':                  ${floor} us per start (beside sh IMAGE: ${cached} us)"
r=$(ratio "$cached" "$floor")
if awk -v r="$r" 'BEGIN { exit !(r <= 1.15) }'; then verdict=ok; else verdict="MISSED aim"; fi
echo "ratio cached launcher/shell+exec:    $r (aim: <= 1.15): $verdict"
[ "$verdict" = ok ]
