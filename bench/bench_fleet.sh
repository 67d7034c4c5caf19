#!/usr/bin/env bash
# bench_fleet.sh BUILD_DIR [scale [HOSTS [RATE]]]: fleet sharing as ratios
# to floors measured in the same run, with a real redis-server and three hosts that are network
# namespaces of their own (daemon with the set back-end, sharing process):
#   a ban's way from a request to host a's daemon until host c's kernel
#   announces the element, against a bare XADD -> XREAD round trip on the
#   same Redis between two connections from host c (median and 99th
#   percentile of 2000, best of three turns; aim: at most 1.3 times);
#   and, on a second line for comparison, the same floor plus twice a
#   request's way to its own kernel on one host (host d, a daemon without
#   copies): what the path costs if the sharing itself were free, since
#   it adds to the bare round trip one such way on a and one on c;
#   10,000 bans a second from host a for 5 seconds: every one in the stream
#   once and in the sets of b and c, and how long after the last request the
#   last one arrived;
#   host a's publishing rate, its sharing process fed copies as fast as it
#   takes them, against a bare pipelined XADD loop (as many on their way)
#   on the same Redis from a's namespace (best of three turns each; aim: at
#   least 0.8 times);
#   and fleet.sh's case burst with 1,000,000 bans from one host at 28,000 a
#   second (./dev test sends 200,000): none lost, all on every other host.
# Each figure gets a verdict ("ok" or "MISSED aim"); the status is 1 when
# any missed its aim. With "scale", instead: HOSTS hosts (default 200) and
# one of them banning RATE a second (default 1000), for the README's
# figures on size; not run by ./dev bench (a minute or more).
set -uo pipefail
build=$(cd "${1:?usage: bench_fleet.sh BUILD_DIR [scale [HOSTS [RATE]]]}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
DAEMON=${DROPMOAT_DAEMON:-$build/dropmoatd.elf}
SHARE=$build/dropmoat-share

if [ -z "${DROPMOAT_BENCH_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -n -m -p -f --mount-proc true 2>/dev/null; then
    echo "skipped: needs root and namespaces"
    exit 0
  fi
  if [ ! -x "$SHARE" ] || ! command -v redis-server >/dev/null; then
    echo "skipped: no dropmoat-share or redis-server"
    exit 0
  fi
  DROPMOAT_BENCH_INSIDE=1 exec unshare -n -m -p -f --mount-proc --kill-child bash "$0" "$@"
fi

T=$(mktemp -d /tmp/dropmoat-bench.XXXXXX)
chmod 755 "$T"
trap 'umount -l "$T/redis" 2>/dev/null; rm -rf "$T"' EXIT
ip link set lo up
g++ -O2 -std=c++20 -I"$root" -o "$T/tools" "$here/bench_fleet_tools.cc" "$root"/nft/*.cc \
  -l:libhiredis.a || exit 1

. "$root/tests/lib/e2e_lib.sh"
fail() { echo "FAIL: $*"; exit 1; }
. "$root/tests/e2e/fleet_hosts.sh"

# How far one Redis carries a fleet: HOSTS hosts, the first banning RATE
# addresses a second for 5 seconds; how long after the last request every
# host held every ban, the deliveries a second that makes, and the share of
# one CPU that redis-server used meanwhile.
scale() {  # HOSTS RATE
  local hosts=$1 rate_asked=$2 i k
  names=()
  for ((i = 1; i <= hosts; i++)); do names+=("h$i"); done
  make_bridge
  write_redis_conf "${names[@]}"
  echo "maxclients $((2 * hosts + 100))" >>"$T/redis/redis.conf"
  start_redis
  start=$(date +%s)
  for ((i = 1; i <= hosts; i++)); do
    make_host "h$i" "198.18.$((i / 250 + 1)).$((i % 250 + 1))" && start_share "h$i" || exit 1
  done
  echo "$hosts hosts up in $(($(date +%s) - start)) s"

  cpu_ticks() { awk '{print $14 + $15}' "/proc/$REDIS_PID/stat"; }
  hz=$(getconf CLK_TCK)
  total=$((rate_asked * 5))
  t0=$(cpu_ticks)
  w0=$(date +%s.%N)
  rate=$("$T/tools" pace "$T/h1/sock" $total $((0x0B000000)) "$rate_asked")
  sent=$(date +%s.%N)
  # Caught up: a host's position file names the stream's last entry (written
  # at most 100 ms after it is read); cheap to check on every host at once.
  wait_for 60 eval '[ "$(stream_len h1)" -ge "$total" ]' || fail "the stream holds $(stream_len h1) of $total"
  last=$(last_id h1)
  caught_up() {
    local k
    for ((k = 2; k <= hosts; k++)); do
      grep -qx "h1 $last" "$T/h$k/position" 2>/dev/null || return 1
    done
  }
  wait_for 60 caught_up || fail "not every host read up to $last"
  done_at=$(date +%s.%N)
  t1=$(cpu_ticks)
  holds() { [ "$(in_host "$1" "$T/tools" count banned4)" -ge "$2" ]; }
  for ((k = 2; k <= hosts; k++)); do
    holds "h$k" $total || fail "h$k holds $(in_host "h$k" "$T/tools" count banned4) of $total"
  done
  awk -v h="$hosts" -v r="$rate" -v n="$total" -v s="$sent" -v d="$done_at" -v w="$w0" \
      -v c=$((t1 - t0)) -v hz="$hz" 'BEGIN {
    printf "%d bans at %d/s from h1 reached all %d other hosts (every element checked) %.2f s after the last request\n", n, r, h - 1, d - s
    printf "deliveries: %.0f a second; redis-server used %.0f%% of one CPU over those %.1f s\n", n * (h - 1) / (d - w), 100 * c / hz / (d - w), d - w
  }'
  echo "stream entries: $(stream_len) (every ban once: $total)"
}

if [ "${2:-}" = scale ]; then
  scale "${3:-200}" "${4:-1000}"
  exit
fi

make_bridge
write_redis_conf a b c
start_redis
# a's queue holds every copy of the publishing turns below, however fast
# they come.
make_host a 198.18.0.11 && start_share a -q 2000000
make_host b 198.18.0.12 && start_share b
make_host c 198.18.0.13 && start_share c
make_host d 198.18.0.14 -F ""
printf 'admin-secret\n' >"$T/admin.password"

keep_best() {  # VAR "MEDIAN P99": keeps the pair with the lower median
  local var=$1 now=$2
  if [ -z "${!var}" ] || awk -v a="${now% *}" -v b="${!var% *}" 'BEGIN { exit !(a < b) }'; then
    printf -v "$var" '%s' "$now"
  fi
}

N=2000
floor='' path='' local=''
first=$((0x64400000))  # 100.64.0.0 up, new in every turn
local_first=$((0x64800000))  # 100.128.0.0 up, on host d
in_host c "$T/tools" path "$T/a/sock" 200 $((first - 1000)) >/dev/null  # warm up
in_host d "$T/tools" path "$T/d/sock" 200 $((local_first - 1000)) >/dev/null
for turn in 1 2 3; do
  keep_best floor "$(in_host c "$T/tools" floor 198.18.0.1 "$REDIS_PORT" admin "$T/admin.password" $N)"
  keep_best path "$(in_host c "$T/tools" path "$T/a/sock" $N $((first + turn * N)))"
  keep_best local "$(in_host d "$T/tools" path "$T/d/sock" $N $((local_first + turn * N)))"
done
parts=$(awk -v f="$floor" -v l="$local" 'BEGIN {
  split(f, a, " "); split(l, b, " "); printf "%.2f %.2f", a[1] + 2 * b[1], a[2] + 2 * b[2]
}')

# 10,000 a second for 5 seconds, from 11.0.0.0 up.
R=10000 S=5 total=$((10000 * 5))
before=$(stream_len)
held() { [ "$(in_host "$1" "$T/tools" count banned4)" -ge "$2" ]; }
base_b=$(in_host b "$T/tools" count banned4)
base_c=$(in_host c "$T/tools" count banned4)
rate=$("$T/tools" pace "$T/a/sock" $total $((0x0B000000)) $R)
sent_at=$(date +%s.%N)
arrived=ok
for h in b c; do
  base_var=base_$h
  wait_for 30 held "$h" $((${!base_var} + total)) ||
    arrived="MISSED aim ($h holds $(($(in_host "$h" "$T/tools" count banned4) - ${!base_var})) of $total)"
done
late=$(awk -v a="$sent_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
in_stream=$(($(stream_len) - before))
[ "$in_stream" -eq "$total" ] || arrived="MISSED aim (the stream got $in_stream of $total)"
grep -q "not sent" "$T/a/daemon.log" && arrived="MISSED aim (a's daemon lost copies: $(grep -c 'not sent' "$T/a/daemon.log") lines)"

# Publishing alone: b and c stop reading, so that Redis serves a's XADDs
# as it serves the bare loop's.
kill_share b TERM
kill_share c TERM
P=200000 W=4096
pub='' bare=''
keep_max() {  # VAR RATE
  local var=$1 now=$2
  if [ -z "${!var}" ] || [ "$now" -gt "${!var}" ]; then printf -v "$var" '%s' "$now"; fi
}
for turn in 1 2 3; do
  keep_max bare "$(in_host a "$T/tools" xadds 198.18.0.1 "$REDIS_PORT" admin "$T/admin.password" \
    dropmoat:floor-xadds $P $W)"
  keep_max pub "$(in_host a "$T/tools" publish "$T/a/copies" $P $((0x0C000000 + turn * P)) \
    198.18.0.1 "$REDIS_PORT" admin "$T/admin.password" dropmoat:bans:a)"
done
grep -e dropp -e error "$T/a/share.log" && pub=0

# The burst of 1,000,000, in hosts of its own.
burst=$(DROPMOAT_DAEMON=$DAEMON DROPMOAT_CLIENT=$build/dropmoat DROPMOAT_SHARE=$SHARE \
  DROPMOAT_LOAD=$build/tests/e2e/send_load FLEET_BURST=1000000 DROPMOAT_FLEET_INSIDE= \
  bash "$root/tests/e2e/fleet.sh" burst 2>&1 | grep -v '] blocked ')
case $burst in *"PASS: burst"*) v_burst=ok ;; *) v_burst="MISSED aim" ;; esac

missed=0
verdict() {  # FIGURE FLOOR: ok when FIGURE / FLOOR <= 1.3
  if awk -v x="$1" -v f="$2" 'BEGIN { exit !(x / f <= 1.3) }'; then
    echo ok
  else
    echo "MISSED aim"
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
v_med=$(verdict "${path% *}" "${floor% *}")
v_p99=$(verdict "${path#* }" "${floor#* }")
v_pub=$(awk -v p="$pub" -v b="$bare" 'BEGIN { print (p / b >= 0.8 ? "ok" : "MISSED aim") }')
for v in "$v_med" "$v_p99" "$arrived" "$v_pub" "$v_burst"; do [ "$v" = ok ] || missed=$((missed + 1)); done
printf 'request on a -> element in c, us:  median %7.1f   p99 %7.1f\n' "${path% *}" "${path#* }"
printf 'bare XADD -> XREAD, us:           median %7.1f   p99 %7.1f\n' "${floor% *}" "${floor#* }"
printf '  ratio median %s, p99 %s (aim <= 1.3): %s, %s\n' \
  "$(ratio "${path% *}" "${floor% *}")" "$(ratio "${path#* }" "${floor#* }")" "$v_med" "$v_p99"
printf 'request -> element on one host, us: median %7.1f   p99 %7.1f\n' "${local% *}" "${local#* }"
printf 'bare XADD -> XREAD + twice that, us: median %6.1f   p99 %7.1f (p99s added)\n' \
  "${parts% *}" "${parts#* }"
printf '  ratio to it median %s, p99 %s (for comparison, no aim)\n' \
  "$(ratio "${path% *}" "${parts% *}")" "$(ratio "${path#* }" "${parts#* }")"
printf '%d bans/s from a for %d s (reached %s/s): all on b and c %.2f s after the last request: %s\n' \
  $R $S "$rate" "$late" "$arrived"
printf "a's publishing: %s entries/s; bare pipelined XADD loop (%d on their way): %s/s\n" \
  "$pub" $W "$bare"
printf '  ratio %s (aim >= 0.8): %s\n' "$(ratio "$pub" "$bare")" "$v_pub"
printf 'burst of 1,000,000 from one host: %s\n' "$(echo "$burst" | grep -e '^FAIL' -e 'bans sent' | tr '\n' ' ')"
printf '  none lost, all on every other host: %s\n' "$v_burst"
[ "$missed" -eq 0 ]
