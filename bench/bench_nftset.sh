#!/usr/bin/env bash
# bench_nftset.sh BUILD_DIR: the nftables set back-end (-B nftset) as ratios
# to floors measured in the same run, inside private network, mount and pid
# namespaces, with the real kernel:
#   request -> element: a request sent to the daemon until the kernel
#   announces the element, against one bare exclusive add over netlink until
#   the same announcement (median of 2000, best of five turns). A request
#   pays what the bare add does not: the client's datagram and the wake-up
#   of a daemon that sleeps until it comes, and a lone request has nothing
#   to share a batch with. So the same is measured for a bare loop that
#   receives the datagram, adds the element and writes a line, the least a
#   request can take; both ratios are printed, the first with the aim as
#   set, the second with the same aim for what a request can reach;
#   a burst of 100,000 new addresses until the daemon has logged each,
#   against the same bare loop of 100,000 adds (best of three turns); the
#   daemon's adds of requests queued together go in batches, the floor's
#   one at a time; and against one nft -f of a script adding the same
#   100,000 elements, one transaction, the least the kernel takes for them
#   (aim: the daemon at most 1.3 times that). Every element in the set
#   afterwards, as nft lists it;
#   an unbanned peer's UDP packet rate through a veth pair with 100,000
#   addresses in the set against the same with the set empty (best of ten
#   turns of a quarter second), and for contrast with 10,000 iptables rules;
#   the daemon's resident memory per banned address over the bursts;
#   an import of a 100,000-line blocklist against the burst of as many;
#   requests for elements already there (shown, no aim);
#   the same burst with the record of bans on (-R, as the daemon runs by
#   default) against a daemon without one (-R ""), best of three turns each;
#   100,000 bans put back from the record by a daemon that starts without
#   its table, until it is ready, against the burst that made them;
#   the burst with the metrics file on (-m) against a daemon without it,
#   best of four turns each, taken in turn.
# Each figure gets a verdict ("ok" or "MISSED aim"); the status is 1 when
# any missed its aim.
set -euo pipefail
build=$(cd "${1:?usage: bench_nftset.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
daemon=${DROPMOAT_DAEMON:-$build/dropmoatd.elf}

if [ -z "${DROPMOAT_BENCH_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -n -m -p -f --mount-proc true 2>/dev/null; then
    echo "skipped: needs root and namespaces"
    exit 0
  fi
  if ! unshare -n nft list tables >/dev/null 2>&1; then
    echo "skipped: nft does not work in a network namespace here"
    exit 0
  fi
  DROPMOAT_BENCH_INSIDE=1 exec unshare -n -m -p -f --mount-proc --kill-child bash "$0" "$@"
fi

T=$(mktemp -d /tmp/dropmoat-bench.XXXXXX)
trap 'rm -rf "$T"' EXIT
ip link set lo up
# A new network namespace starts with the kernel's 10 datagrams of queue
# per Unix socket; on a host, systemd raises that to 512 at boot. With 10 a
# burst's sender stalls every few requests, and the daemon's batches can
# never hold more than that.
sysctl -qw net.unix.max_dgram_qlen=512
g++ -O2 -std=c++20 -I"$root" -o "$T/tools" "$here/bench_nftset_tools.cc" "$root"/nft/*.cc

ready() {  # PID SOCK
  [ -S "$2" ] || return 1
  local cgt
  cgt=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null)
  [ -n "$cgt" ] && [ $((0x$cgt & 0x4003)) -eq $((0x4003)) ]
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

: >"$T/d.log"
start_recording() {  # the daemon with its record, into d
  "$daemon" -B nftset -R "$T/bans.rec" -P "" -S "$T/sock" 2>>"$T/d.log" >/dev/null &
  d=$!
  for _ in $(seq 500); do ready "$d" "$T/sock" && break; sleep 0.02; done
  ready "$d" "$T/sock" || { echo "the daemon did not start"; cat "$T/d.log"; exit 1; }
}
start_recording
# The same without a record, for the burst's comparison.
: >"$T/d0.log"
"$daemon" -B nftset -R "" -P "" -S "$T/sock0" 2>>"$T/d0.log" >/dev/null &
d0=$!
for _ in $(seq 250); do ready "$d0" "$T/sock0" && break; sleep 0.02; done
ready "$d0" "$T/sock0" || { echo "the daemon without a record did not start"; cat "$T/d0.log"; exit 1; }
: >"$T/relay.log"
"$T/tools" relay "$T/relay.sock" 2>>"$T/relay.log" &
relay=$!
for _ in $(seq 250); do [ -S "$T/relay.sock" ] && break; sleep 0.02; done

# VAR = what COMMAND prints when VAR is unset or the print is better by OP:
# "<" for times, ">" for rates.
keep() {  # OP VAR COMMAND...
  local op=$1 var=$2 r
  shift 2
  r=$("$@")
  if [ -z "${!var}" ] || awk -v a="$r" -v b="${!var}" "BEGIN { exit !(a $op b) }"; then
    printf -v "$var" '%s' "$r"
  fi
}
flush() { nft flush set inet dropmoat banned4; }
# The elements from 12.0.0.0 (or FIRST-OCTET.0.0.0) up that nft lists. A listing taken while the
# kernel resizes the set's hash table (it does after a burst) can skip
# elements that lookups find, so a short count is taken again for up to
# five seconds before it counts as missing.
settled_count() {  # N [FIRST-OCTET]
  local n i
  for i in $(seq 10); do
    n=$(nft list set inet dropmoat banned4 | grep -oE "${2:-12}\.([0-9]+\.){2}[0-9]+" | sort -u | wc -l)
    [ "$n" -ge "$1" ] && break
    sleep 0.5
  done
  echo "$n"
}

# Request -> element. Addresses from 100.64.0.0 up, new in every turn.
L=2000
lat_floor='' lat='' lat_relay=''
base=$((0x64400000))
for turn in 1 2 3 4 5; do
  keep "<" lat_floor "$T/tools" add_wait $L $((base + 3 * turn * L))
  keep "<" lat "$T/tools" ask_wait "$T/sock" $L $((base + (3 * turn + 1) * L))
  keep "<" lat_relay "$T/tools" ask_wait "$T/relay.sock" $L $((base + (3 * turn + 2) * L))
done
flush

# Bursts of 100,000 from 11.0.0.0 (floor) and 12.0.0.0 (daemon) up, each
# into an empty set.
B=100000
burst_floor='' burst='' burst_relay='' present=ok
rss_first='' rss_last=''
for turn in 1 2 3; do
  keep "<" burst_floor "$T/tools" add $B $((0x0B000000))
  flush
  keep "<" burst "$T/tools" burst "$T/sock" "$T/d.log" $B $((0x0C000000))
  n=$(settled_count $B)
  [ "$n" -eq $B ] || present="MISSED aim ($n of $B)"
  flush
  keep "<" burst_relay "$T/tools" burst "$T/relay.sock" "$T/relay.log" $B $((0x0D000000))
  if [ -z "$rss_first" ]; then rss_first=$(rss_kb "$d"); fi
  rss_last=$(rss_kb "$d")
  flush
done

# The floor of a burst: nft -f of a script that adds the same 100,000
# elements in one command, as one transaction, into the empty set.
awk -v n=$B -v first=$((0x0C000000)) 'BEGIN { printf "add element inet dropmoat banned4 { "
  for (i = 0; i < n; i++) { a = first + i
    printf "%s%d.%d.%d.%d", (i ? ", " : ""), int(a / 16777216), int(a / 65536) % 256, int(a / 256) % 256, a % 256 }
  print " }" }' >"$T/elements.nft"
nft_once() {
  local t0=$EPOCHREALTIME
  nft -f "$T/elements.nft"
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}
burst_nft=''
for turn in 1 2 3; do
  keep "<" burst_nft nft_once
  n=$(settled_count $B)
  [ "$n" -eq $B ] || { echo "nft -f added $n of $B"; exit 1; }
  flush
done

# An import of a 100,000-line blocklist (from 15.0.0.0 up, comments and a
# bad line every thousand, which the client names and passes over) until
# the daemon has logged every entry, against the burst of as many new
# addresses sent by the bench's own sender.
awk -v n=$B 'BEGIN { print "# a blocklist"; for (i = 0; i < n; i++) {
  a = 15 * 16777216 + i; printf "%d.%d.%d.%d ; entry %d\n", int(a / 16777216), int(a / 65536) % 256, int(a / 256) % 256, a % 256, i
  if (i % 1000 == 999) print "not-an-address" } }' >"$T/blocklist"
import_time=''
for turn in 1 2 3; do
  keep "<" import_time "$T/tools" import "$build/dropmoat" "$T/sock" "$T/blocklist" "$T/d.log" $B
  flush
done

# The burst with the record and without it, turn about.
burst_rec='' burst_norec=''
for turn in 1 2 3; do
  keep "<" burst_norec "$T/tools" burst "$T/sock0" "$T/d0.log" $B $((0x0F000000))
  flush
  keep "<" burst_rec "$T/tools" burst "$T/sock" "$T/d.log" $B $((0x0F000000))
  flush
done
kill -INT "$d0"
wait "$d0" || true

# The burst with the metrics file (-m) written (a child counts the sets at
# start and every minute) and without it, turn about, both with a record.
: >"$T/dm.log"
"$daemon" -B nftset -R "$T/bans-m.rec" -P "" -S "$T/sockm" -m "$T/metrics.prom" 2>>"$T/dm.log" >/dev/null &
dm=$!
for _ in $(seq 250); do ready "$dm" "$T/sockm" && break; sleep 0.02; done
ready "$dm" "$T/sockm" || { echo "the daemon with -m did not start"; cat "$T/dm.log"; exit 1; }
burst_m='' burst_nom=''
for turn in 1 2 3 4; do
  keep "<" burst_nom "$T/tools" burst "$T/sock" "$T/d.log" $B $((0x10000000))
  flush
  keep "<" burst_m "$T/tools" burst "$T/sockm" "$T/dm.log" $B $((0x10000000))
  flush
done
kill -INT "$dm"
wait "$dm" || true

# Requests for 10,000 elements already there, as a restarted daemon gets
# when a list of earlier bans is sent again: each is "already blocked".
R=10000
"$T/tools" add $R $((0x0E000000)) >/dev/null
replay=''
keep "<" replay "$T/tools" burst "$T/sock" "$T/d.log" $R $((0x0E000000))
flush

# A reboot's start: 100,000 bans on the record, no table. The daemon is
# timed from its start until it is ready, the bans back in the set; a
# daemon's start with nothing to put back is taken off.
"$T/tools" burst "$T/sock" "$T/d.log" $B $((0x10000000)) >/dev/null
kill -INT "$d"
wait "$d" || true
# Sets VAR to the seconds start_recording took when VAR is unset or more.
time_start() {  # VAR
  local t0 t1 r
  t0=$(date +%s.%N)
  start_recording
  t1=$(date +%s.%N)
  r=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  if [ -z "${!1}" ] || awk -v a="$r" -v b="${!1}" 'BEGIN { exit !(a < b) }'; then
    printf -v "$1" '%s' "$r"
  fi
}
cp "$T/bans.rec" "$T/bans.full"
putback='' start_empty=''
for turn in 1 2 3; do
  cp "$T/bans.full" "$T/bans.rec"
  nft delete table inet dropmoat
  time_start putback
  n=$(settled_count $B 16)
  [ "$n" -eq $B ] || present="MISSED aim ($n put back of $B)"
  kill -INT "$d"
  wait "$d" || true
  rm -f "$T/bans.rec"
  nft delete table inet dropmoat
  time_start start_empty
  kill -INT "$d"
  wait "$d" || true
done
start_recording
putback_net=$(awk -v a="$putback" -v b="$start_empty" 'BEGIN { d = a - b; printf "%.3f", (d > 0.001 ? d : 0.001) }')

# Packet rate of an unbanned peer (10.90.0.2) through a veth pair.
unshare -n sleep 600 &
peer=$!
for _ in $(seq 250); do
  [ "$(readlink /proc/$peer/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.02
done
ip link add bnsrv type veth peer name bnpeer netns "$peer"
ip addr add 10.90.0.1/24 dev bnsrv
ip link set bnsrv up
nsenter -t "$peer" -n sh -c 'ip link set lo up && ip addr add 10.90.0.2/24 dev bnpeer && ip link set bnpeer up'
# The sender and the receiver each on a processor of their own, the same
# in every run, so that the scheduler's moves do not swamp the difference.
cpus=$(nproc)
sink_cpu=$((cpus > 2 ? 2 : 0))
flood_cpu=$((cpus > 3 ? 3 : cpus - 1))
taskset -c "$sink_cpu" "$T/tools" sink 9999 &
sleep 0.2
flood() { nsenter -t "$peer" -n taskset -c "$flood_cpu" "$T/tools" flood 10.90.0.1 9999 0.25; }
pps_empty='' pps_full=''
for turn in $(seq 10); do
  keep ">" pps_empty flood
  "$T/tools" add $B $((0x0B000000)) >/dev/null
  keep ">" pps_full flood
  flush
done
{
  echo '*raw'
  for ((i = 0; i < 10000; i++)); do echo "-A PREROUTING -s 11.1.$((i / 250)).$((i % 250 + 1))/32 -j DROP"; done
  echo COMMIT
} | iptables-restore
pps_iptables=''
for turn in $(seq 10); do keep ">" pps_iptables flood; done
kill -INT "$d"
wait "$d" || true
kill "$relay"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
missed=0
verdict() {  # VAR FIGURE FLOOR AIM: ok when FIGURE / FLOOR >= AIM
  if awk -v x="$2" -v f="$3" -v a="$4" 'BEGIN { exit !(x / f >= a) }'; then
    printf -v "$1" 'ok'
  else
    printf -v "$1" 'MISSED aim'
    missed=$((missed + 1))
  fi
}
# Times: the ratio is floor / figure, so that 1 is as fast as the floor.
verdict v_lat "$lat_floor" "$lat" 0.8
verdict v_lat_relay "$lat_relay" "$lat" 0.9
verdict v_burst "$burst_floor" "$burst" 0.8
# The burst against nft -f is given the other way round, as the daemon's
# time over nft's: at most 1.3.
verdict v_burst_nft "$burst_nft" "$burst" "$(awk 'BEGIN { print 1 / 1.3 }')"
verdict v_pps "$pps_full" "$pps_empty" 0.95
verdict v_import "$burst" "$import_time" 0.8
verdict v_burst_m "$burst_nom" "$burst_m" 0.97
verdict v_rec "$burst_norec" "$burst_rec" 0.9
verdict v_putback "$burst" "$putback_net" 0.9
[ "$present" = ok ] || missed=$((missed + 1))
# Growth from the first burst's end to the last's, per ban made since.
per_addr=$(awk -v a="$rss_first" -v b="$rss_last" -v n=$((2 * B)) 'BEGIN { printf "%.3f", (b - a) * 1024 / n }')
if awk -v p="$per_addr" 'BEGIN { exit !(p <= 0) }'; then v_mem=ok; else v_mem='MISSED aim'; missed=$((missed + 1)); fi

printf 'request -> element, median us:  %8.1f   floor %8.1f   ratio %s (aim >= 0.8): %s\n' \
  "$lat" "$lat_floor" "$(ratio "$lat_floor" "$lat")" "$v_lat"
printf '  (floor: one exclusive add over netlink until the kernel announces the element;\n'
printf '   a request adds the client'"'"'s datagram and the wake-up of the waiting receiver,\n'
printf '   %.1f us here (the receive-add-write loop less the floor), which no batch can share)\n' \
  "$(awk -v a="$lat_relay" -v b="$lat_floor" 'BEGIN { print a - b }')"
printf '  against the bare receive-add-write loop, %8.1f us:       ratio %s (aim >= 0.9): %s\n' \
  "$lat_relay" "$(ratio "$lat_relay" "$lat")" "$v_lat_relay"
printf 'burst of %d new, seconds:   %8.3f   floor %8.3f   ratio %s (aim >= 0.8): %s\n' \
  $B "$burst" "$burst_floor" "$(ratio "$burst_floor" "$burst")" "$v_burst"
printf '  (floor: the bare loop of adds, one per round trip; the daemon batches the adds\n'
printf '   of requests queued together. The bare receive-add-write loop takes %.3f s,\n' "$burst_relay"
printf '   the daemon %s of that)\n' "$(ratio "$burst_relay" "$burst")"
printf '  against one nft -f of the same %d elements, %.3f s: daemon / nft %s (aim <= 1.3): %s\n' \
  $B "$burst_nft" "$(ratio "$burst" "$burst_nft")" "$v_burst_nft"
printf '  every element in the set afterwards (nft list): %s\n' "$present"
printf 'burst of %d new with -m metrics, seconds: %8.3f   without %8.3f   ratio %s (aim >= 0.97): %s\n' \
  $B "$burst_m" "$burst_nom" "$(ratio "$burst_nom" "$burst_m")" "$v_burst_m"
printf 'import of a %d-line blocklist, seconds: %8.3f   the burst %8.3f   ratio %s (aim >= 0.8): %s\n' \
  $B "$import_time" "$burst" "$(ratio "$burst" "$import_time")" "$v_import"
printf 'burst of %d new with the record on, seconds: %8.3f   off %8.3f   ratio %s (aim >= 0.9): %s\n' \
  $B "$burst_rec" "$burst_norec" "$(ratio "$burst_norec" "$burst_rec")" "$v_rec"
printf '  (on: each batch appended in one write, on the disk within 100 ms)\n'
printf '%d bans put back at start, seconds: %8.3f   the burst %8.3f   ratio %s (aim >= 0.9): %s\n' \
  $B "$putback_net" "$burst" "$(ratio "$burst" "$putback_net")" "$v_putback"
printf '  (from the start until ready, %.3f s, less a start with nothing to put back, %.3f s)\n' \
  "$putback" "$start_empty"
printf 'requests for %d elements already there: %.3f s (%.1f us each; no aim)\n' \
  $R "$replay" "$(awk -v t="$replay" -v n=$R 'BEGIN { print t * 1e6 / n }')"
printf 'unbanned peer, packets/s:  100k in the set %9.0f   empty set %9.0f   ratio %s (aim >= 0.95): %s\n' \
  "$pps_full" "$pps_empty" "$(ratio "$pps_full" "$pps_empty")" "$v_pps"
printf '  (for contrast, 10,000 iptables rules: %.0f packets/s, ratio %s)\n' \
  "$pps_iptables" "$(ratio "$pps_iptables" "$pps_empty")"
printf 'daemon memory per banned address: %s bytes (resident %s kB after the first burst, %s kB after %d more bans) (aim: no growth): %s\n' \
  "$per_addr" "$rss_first" "$rss_last" $((2 * B)) "$v_mem"
[ "$missed" -eq 0 ]
