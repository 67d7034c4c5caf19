#!/usr/bin/env bash
# bench_glibc.sh BUILD_DIR: the daemon's program as this tree builds it
# (on its own system layer) against the same program built with glibc from
# an earlier commit, in the same run, inside private network, mount and pid
# namespaces: decisions per second (refused and repeated addresses) and new
# bans per second (a no-op program in place of iptables), each as a ratio of
# this tree's figure to the glibc build's, over thirty short turns of each.
# Aim: at least 0.95 each; the status is 1 when any missed it. (Where this
# tree's daemon still links glibc too, the line compares two glibc builds of
# much the same code.)
#
# The glibc build is made once from the commit below into
# BUILD_DIR/bench-glibc (the commit's tree from git archive, configured to
# build the daemon's program only) and kept there while the commit stays.
set -euo pipefail

# The last commit whose x86-64 daemon links glibc.
GLIBC_COMMIT=288e4d29078b2273444f407cc64156ea7ab59502

build=$(cd "${1:?usage: bench_glibc.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
daemon=${DROPMOAT_DAEMON:-$build/dropmoatd.elf}
ref_dir=$build/bench-glibc
ref=$ref_dir/build/dropmoatd.elf

# BUILD_DIR/bench-glibc/commit names the commit its program was built from;
# it is written last, so a build cut short is made again.
build_reference() {
  if [ -x "$ref" ] && [ "$(cat "$ref_dir/commit" 2>/dev/null)" = "$GLIBC_COMMIT" ]; then
    return 0
  fi
  if ! git -C "$root" cat-file -e "$GLIBC_COMMIT^{commit}" 2>/dev/null; then
    echo "skipped: commit $GLIBC_COMMIT (the glibc build's) is not in this repository"
    exit 0
  fi
  rm -rf "$ref_dir"
  mkdir -p "$ref_dir/src"
  git -C "$root" archive "$GLIBC_COMMIT" | tar -x -C "$ref_dir/src"
  echo "building the glibc daemon of ${GLIBC_COMMIT:0:12} into $ref_dir (log: $ref_dir/build.log)"
  if ! { cmake -S "$ref_dir/src" -B "$ref_dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DDROPMOAT_PROGRAM_ONLY=ON &&
         cmake --build "$ref_dir/build" --target dropmoatd.elf -j "${JOBS:-$(nproc)}"; } \
       >"$ref_dir/build.log" 2>&1; then
    tail -n 20 "$ref_dir/build.log"
    echo "the glibc daemon did not build; see $ref_dir/build.log"
    exit 1
  fi
  echo "$GLIBC_COMMIT" >"$ref_dir/commit"
}

if [ -z "${DROPMOAT_BENCH_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -n -m -p -f --mount-proc true 2>/dev/null; then
    echo "skipped: needs root and namespaces"
    exit 0
  fi
  [ -x "$daemon" ] || { echo "skipped: $daemon is not built"; exit 0; }
  build_reference
  DROPMOAT_BENCH_INSIDE=1 exec unshare -n -m -p -f --mount-proc --kill-child bash "$0" "$@"
fi

T=$(mktemp -d /tmp/dropmoat-bench-glibc.XXXXXX)
trap 'rm -rf "$T"' EXIT
ip link set lo up
g++ -O2 -std=c++20 -o "$T/tools" "$here/bench_daemon_tools.cc"
printf 'int main(void) { return 0; }\n' | gcc -O2 -static -x c -o "$T/noop" -
# Both programs run the no-op program wherever they look for iptables.
mount --bind "$T/noop" "$(readlink -f /usr/sbin/iptables)"

ready() {  # PID SOCK: listening, with its handlers of HUP, INT and TERM set
  [ -S "$2" ] || return 1
  local cgt
  cgt=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null)
  [ -n "$cgt" ] && [ $((0x$cgt & 0x4003)) -eq $((0x4003)) ]
}

: >"$T/new.log"
: >"$T/ref.log"
"$daemon" -P "$T/new.pid" -S "$T/new.sock" 2>>"$T/new.log" >/dev/null &
new=$!
"$ref" -P "$T/ref.pid" -S "$T/ref.sock" 2>>"$T/ref.log" >/dev/null &
old=$!
for _ in $(seq 250); do
  ready "$new" "$T/new.sock" && ready "$old" "$T/ref.sock" && break
  sleep 0.02
done
for p in new ref; do
  "$T/tools" send "$T/$p.sock" "$T/$p.log" 1 0xC6120001 0 >/dev/null  # first ban of 198.18.0.1
done

add() {  # VAR N COMMAND...: VAR += the seconds COMMAND took for N (from the rate it prints)
  local var=$1 n=$2 r
  shift 2
  r=$("$@")
  printf -v "$var" '%s' "$(awk -v t="${!var}" -v n="$n" -v r="$r" 'BEGIN { printf "%.9f", t + n / r }')"
}
# Many short runs, the two programs taking turns and which of them goes
# first alternating, each figure the whole count over the whole time: on a
# busy machine a short run is slowed now and then, and this way both
# programs meet the same slow moments about as often. (The best of a few
# long runs, as bench_daemon.sh takes against its floors, varied by a tenth
# between two builds of the same code here.)
N=20000
B=1000
TURNS=30
secs_refused_new=0 secs_refused_ref=0 secs_repeated_new=0 secs_repeated_ref=0
secs_bans_new=0 secs_bans_ref=0
order="new ref"
# Each turn's ban run bans B addresses that program has not seen, all
# inside 198.18.0.0/15 (the first ban above took 198.18.0.1).
for turn in $(seq "$TURNS"); do
  first=$((0xC6120000 + turn * 0x400))
  for p in $order; do
    add "secs_refused_$p" $N "$T/tools" send "$T/$p.sock" "$T/$p.log" $N 0x7F000001 0
    add "secs_repeated_$p" $N "$T/tools" send "$T/$p.sock" "$T/$p.log" $N 0xC6120001 0
    add "secs_bans_$p" $B "$T/tools" send "$T/$p.sock" "$T/$p.log" $B $first 1
  done
  [ "$order" = "new ref" ] && order="ref new" || order="new ref"
done
kill -INT "$new" "$old"
wait "$new" || true
wait "$old" || true

missed=0
line() {  # LABEL COUNT NEW_SECONDS GLIBC_SECONDS: the rates, their ratio and its verdict
  local a b ratio verdict=ok
  a=$(awk -v n="$2" -v t="$3" 'BEGIN { printf "%.0f", n / t }')
  b=$(awk -v n="$2" -v t="$4" 'BEGIN { printf "%.0f", n / t }')
  ratio=$(awk -v a="$4" -v b="$3" 'BEGIN { printf "%.2f", a / b }')
  if ! awk -v a="$4" -v b="$3" 'BEGIN { exit !(a / b >= 0.95) }'; then
    verdict="MISSED aim"
    missed=$((missed + 1))
  fi
  printf '%-31s %8d   glibc build %8d   ratio %s (aim >= 0.95): %s\n' "$1" "$a" "$b" "$ratio" "$verdict"
}
echo "this tree's daemon against the glibc build of ${GLIBC_COMMIT:0:12} ($ref):"
line "decisions/s, refused address:" $((N * TURNS)) "$secs_refused_new" "$secs_refused_ref"
line "decisions/s, repeated address:" $((N * TURNS)) "$secs_repeated_new" "$secs_repeated_ref"
line "new bans/s, no-op tool:" $((B * TURNS)) "$secs_bans_new" "$secs_bans_ref"
[ "$missed" -eq 0 ]
