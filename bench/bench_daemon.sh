#!/usr/bin/env bash
# bench_daemon.sh BUILD_DIR: the daemon's speed as ratios to floors measured
# in the same run, inside private network, mount and pid namespaces:
#   decisions per second (refused and repeated addresses) against a bare
#   receive-and-write-one-line loop;
#   new bans per second, with a no-op program in place of iptables, against
#   a bare vfork+execve loop of the same program.
# Each figure is the best of five runs (three for new bans).
set -euo pipefail
build=$(cd "${1:?usage: bench_daemon.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
daemon=${DROPMOAT_DAEMON:-$build/dropmoatd.elf}

if [ -z "${DROPMOAT_BENCH_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -n -m -p -f --mount-proc true 2>/dev/null; then
    echo "skipped: needs root and namespaces"
    exit 0
  fi
  DROPMOAT_BENCH_INSIDE=1 exec unshare -n -m -p -f --mount-proc --kill-child bash "$0" "$@"
fi

T=$(mktemp -d /tmp/dropmoat-bench.XXXXXX)
trap 'rm -rf "$T"' EXIT
ip link set lo up
g++ -O2 -std=c++20 -o "$T/tools" "$here/bench_daemon_tools.cc"
printf 'int main(void) { return 0; }\n' | gcc -O2 -static -x c -o "$T/noop" -
# The daemon runs the no-op program wherever it looks for iptables.
mount --bind "$T/noop" "$(readlink -f /usr/sbin/iptables)"

best() {  # runs "$@" five times, prints the largest figure
  local b=0 r i
  for i in 1 2 3 4 5; do
    r=$("$@")
    [ "$r" -gt "$b" ] && b=$r
  done
  echo "$b"
}

ready() {  # PID SOCK
  [ -S "$2" ] || return 1
  local cgt
  cgt=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null)
  [ -n "$cgt" ] && [ $((0x$cgt & 0x4003)) -eq $((0x4003)) ]
}

N=100000
: >"$T/bare.log"
"$T/tools" bare "$T/bare.sock" 2>>"$T/bare.log" &
bare=$!
for _ in $(seq 250); do [ -S "$T/bare.sock" ] && break; sleep 0.02; done
floor=$(best "$T/tools" send "$T/bare.sock" "$T/bare.log" $N 0x7F000001 0)
kill "$bare"

: >"$T/d.log"
"$daemon" -P "$T/pid" -S "$T/sock" 2>>"$T/d.log" >/dev/null &
d=$!
for _ in $(seq 250); do ready "$d" "$T/sock" && break; sleep 0.02; done
refused=$(best "$T/tools" send "$T/sock" "$T/d.log" $N 0x7F000001 0)
"$T/tools" send "$T/sock" "$T/d.log" 1 0xC6120001 0 >/dev/null  # first ban of 198.18.0.1
repeated=$(best "$T/tools" send "$T/sock" "$T/d.log" $N 0xC6120001 0)

B=3000
spawn=$(best "$T/tools" spawn $B "$T/noop")
# Each run bans B addresses not seen before.
bans=0
for first in 0xC6130000 0xC6140000 0xC6150000; do
  r=$("$T/tools" send "$T/sock" "$T/d.log" $B $first 1)
  [ "$r" -gt "$bans" ] && bans=$r
done
kill -INT "$d"
wait "$d" || true

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf 'decisions/s, refused address:  %8d   bare receive+write loop %8d   ratio %s (aim >= 0.8)\n' \
  "$refused" "$floor" "$(ratio "$refused" "$floor")"
printf 'decisions/s, repeated address: %8d   bare receive+write loop %8d   ratio %s (aim >= 0.8)\n' \
  "$repeated" "$floor" "$(ratio "$repeated" "$floor")"
printf 'new bans/s, no-op tool:        %8d   bare vfork+execve loop  %8d   ratio %s (aim >= 0.9)\n' \
  "$bans" "$spawn" "$(ratio "$bans" "$spawn")"
