#!/usr/bin/env bash
# bench_daemon.sh BUILD_DIR: the daemon's speed as ratios to floors measured
# in the same run, inside private network, mount and pid namespaces:
#   decisions per second (refused and repeated addresses) against a bare
#   receive-and-write-one-line loop that blocks every signal around each
#   request as the daemon must (the loop without it is shown for reference);
#   new bans per second, with a no-op program in place of iptables, against
#   a bare vfork+execve loop making the daemon's own call (the same path,
#   with its symbolic links, and argument vector) that reaps its children
#   and sees their status, at most 8 at once, as the daemon must (the loop
#   that leaves its children to the kernel is shown for reference);
#   decisions per second with the metrics file (-m) written, against the
#   same daemon without it.
# Each figure is the best of five runs, the runs of a
# figure and of its floor taking turns. Each figure gets a verdict ("ok" or
# "MISSED aim"); the status is 1 when any missed its aim.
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

ready() {  # PID SOCK
  [ -S "$2" ] || return 1
  local cgt
  cgt=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null)
  [ -n "$cgt" ] && [ $((0x$cgt & 0x4003)) -eq $((0x4003)) ]
}

N=100000
: >"$T/bare.log"
: >"$T/masked.log"
: >"$T/d.log"
"$T/tools" bare "$T/bare.sock" 2>>"$T/bare.log" &
bare=$!
"$T/tools" masked "$T/masked.sock" 2>>"$T/masked.log" &
masked=$!
"$daemon" -P "$T/pid" -S "$T/sock" 2>>"$T/d.log" >/dev/null &
d=$!
: >"$T/dm.log"
"$daemon" -P "" -S "$T/msock" -m "$T/metrics.prom" 2>>"$T/dm.log" >/dev/null &
dm=$!
for _ in $(seq 250); do
  [ -S "$T/bare.sock" ] && [ -S "$T/masked.sock" ] && ready "$d" "$T/sock" && ready "$dm" "$T/msock" && break
  sleep 0.02
done
"$T/tools" send "$T/sock" "$T/d.log" 1 0xC6120001 0 >/dev/null  # first ban of 198.18.0.1
"$T/tools" send "$T/msock" "$T/dm.log" 1 0xC6120001 0 >/dev/null

# The floors and the daemon take turns, so that a change in the machine's
# load during the run falls on all of them alike; each keeps its best run.
floor=0 floor_masked=0 refused=0 repeated=0 refused_m=0 repeated_m=0
keep() {  # VAR COMMAND...: VAR = max(VAR, what COMMAND prints)
  local var=$1 r
  shift
  r=$("$@")
  [ "$r" -gt "${!var}" ] && printf -v "$var" '%s' "$r"
  return 0
}
for _ in 1 2 3 4 5; do
  keep floor "$T/tools" send "$T/bare.sock" "$T/bare.log" $N 0x7F000001 0
  keep floor_masked "$T/tools" send "$T/masked.sock" "$T/masked.log" $N 0x7F000001 0
  keep refused "$T/tools" send "$T/sock" "$T/d.log" $N 0x7F000001 0
  keep repeated "$T/tools" send "$T/sock" "$T/d.log" $N 0xC6120001 0
  keep refused_m "$T/tools" send "$T/msock" "$T/dm.log" $N 0x7F000001 0
  keep repeated_m "$T/tools" send "$T/msock" "$T/dm.log" $N 0xC6120001 0
done
kill "$bare" "$masked"
kill -INT "$dm"
wait "$dm" || true

B=3000
# The path the daemon picks: the first of its candidates that is executable.
tool=
for c in /sbin/iptables /usr/sbin/iptables; do
  [ -x "$c" ] && { tool=$c; break; }
done
# Each run bans B addresses not seen before, all inside 198.18.0.0/15 (the
# first ban above took 198.18.0.1). Five turns, as for the decisions: a
# spawn costs some 100 us, so the machine's noise weighs more here.
spawn=0 reap=0 bans=0
for first in 0xC6121000 0xC6122000 0xC6123000 0xC6124000 0xC6125000; do
  keep spawn "$T/tools" spawn $B "$tool" iptables -t raw -I PREROUTING -s 198.18.0.1 -j DROP
  keep reap "$T/tools" reap $B "$tool" iptables -t raw -I PREROUTING -s 198.18.0.1 -j DROP
  keep bans "$T/tools" send "$T/sock" "$T/d.log" $B $first 1
done
kill -INT "$d"
wait "$d" || true

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
missed=0
# VAR = "ok" when FIGURE / FLOOR (unrounded) is at least AIM, else
# "MISSED aim" (and counted).
verdict() {  # VAR FIGURE FLOOR AIM
  if awk -v x="$2" -v f="$3" -v a="$4" 'BEGIN { exit !(x / f >= a) }'; then
    printf -v "$1" 'ok'
  else
    printf -v "$1" 'MISSED aim'
    missed=$((missed + 1))
  fi
}
# The decision floor is the bare loop plus the blocking of every signal
# around each request, which the daemon must do: the aim is about the work
# the daemon adds beyond that, not about a step it may not leave out.
r_refused=$(ratio "$refused" "$floor_masked")
r_repeated=$(ratio "$repeated" "$floor_masked")
r_bans=$(ratio "$bans" "$reap")
verdict v_refused "$refused" "$floor_masked" 0.8
verdict v_repeated "$repeated" "$floor_masked" 0.8
verdict v_bans "$bans" "$reap" 0.9
verdict v_refused_m "$refused_m" "$refused" 0.97
verdict v_repeated_m "$repeated_m" "$repeated" 0.97
printf 'decisions/s, refused address:  %8d   floor %8d   ratio %s (aim >= 0.8): %s\n' \
  "$refused" "$floor_masked" "$r_refused" "$v_refused"
printf 'decisions/s, repeated address: %8d   floor %8d   ratio %s (aim >= 0.8): %s\n' \
  "$repeated" "$floor_masked" "$r_repeated" "$v_repeated"
printf '  (floor: the bare receive+write-one-line loop with the per-request signal\n'
printf '   blocking; without the blocking it makes %d/s, the blocking leaves %s of that)\n' \
  "$floor" "$(ratio "$floor_masked" "$floor")"
printf 'decisions/s with -m metrics:   %8d refused, %8d repeated   ratios %s %s to without (aim >= 0.97): %s %s\n' \
  "$refused_m" "$repeated_m" "$(ratio "$refused_m" "$refused")" "$(ratio "$repeated_m" "$repeated")" \
  "$v_refused_m" "$v_repeated_m"
printf 'new bans/s, no-op tool:        %8d   floor %8d   ratio %s (aim >= 0.9): %s\n' \
  "$bans" "$reap" "$r_bans" "$v_bans"
printf '  (floor: a bare vfork+execve loop of the same call that reaps each child, at most\n'
printf '   8 at once: path %s, same arguments; leaving the children to the kernel\n' "$tool"
printf '   it makes %d/s, the reaping leaves %s of that)\n' "$spawn" "$(ratio "$reap" "$spawn")"
[ "$missed" -eq 0 ]
