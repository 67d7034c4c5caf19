#!/usr/bin/env bash
# fleet_scale.sh BUILD_DIR [HOSTS] [RATE]: how far one Redis carries a
# fleet. HOSTS hosts (default 200), each a network namespace with its own
# daemon and sharing process; the first bans RATE addresses a second
# (default 1000) for 5 seconds. Prints how long after the last request the
# last host held every ban, the deliveries a second that makes, and the
# share of one CPU that redis-server used meanwhile. Not run by ./dev bench
# (it takes a minute or more); the README quotes it.
set -uo pipefail
build=$(cd "${1:?usage: fleet_scale.sh BUILD_DIR [HOSTS] [RATE]}" && pwd)
HOSTS=${2:-200}
RATE=${3:-1000}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
DAEMON=${DROPMOAT_DAEMON:-$build/dropmoatd.elf}
SHARE=$build/dropmoat-share

if [ -z "${DROPMOAT_BENCH_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -n -m -p -f --mount-proc true 2>/dev/null; then
    echo "skipped: needs root and namespaces"
    exit 0
  fi
  DROPMOAT_BENCH_INSIDE=1 exec unshare -n -m -p -f --mount-proc --kill-child bash "$0" "$@"
fi

T=$(mktemp -d /tmp/dropmoat-scale.XXXXXX)
chmod 755 "$T"
trap 'rm -rf "$T"' EXIT
ip link set lo up
g++ -O2 -std=c++20 -I"$root" -o "$T/tools" "$here/bench_fleet_tools.cc" "$root"/nft/*.cc \
  -l:libhiredis.a || exit 1
fail() { echo "FAIL: $*"; exit 1; }
wait_for() {
  local i tries=$(($1 * 20))
  shift
  for ((i = 0; i < tries; i++)); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}
. "$root/tests/e2e/fleet_hosts.sh"

names=()
for ((i = 1; i <= HOSTS; i++)); do names+=("h$i"); done
make_bridge
write_redis_conf "${names[@]}"
echo "maxclients $((2 * HOSTS + 100))" >>"$T/redis/redis.conf"
start_redis
start=$(date +%s)
for ((i = 1; i <= HOSTS; i++)); do
  make_host "h$i" "198.18.$((i / 250 + 1)).$((i % 250 + 1))" && start_share "h$i" || exit 1
done
echo "$HOSTS hosts up in $(($(date +%s) - start)) s"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$REDIS_PID/stat"; }
hz=$(getconf CLK_TCK)
total=$((RATE * 5))
t0=$(cpu_ticks)
w0=$(date +%s.%N)
rate=$("$T/tools" pace "$T/h1/sock" $total $((0x0B000000)) "$RATE")
sent=$(date +%s.%N)
# Caught up: a host's position file names the stream's last entry (written
# at most 100 ms after it is read); cheap to check on every host at once.
last_id=$(rcli XREVRANGE dropmoat:bans + - COUNT 1 | head -1)
caught_up() {
  local k
  for ((k = 2; k <= HOSTS; k++)); do
    [ "$(cat "$T/h$k/position" 2>/dev/null)" = "$last_id" ] || return 1
  done
}
wait_for 60 caught_up || fail "not every host read up to $last_id"
done_at=$(date +%s.%N)
t1=$(cpu_ticks)
holds() { [ "$(in_host "$1" "$T/tools" count banned4)" -ge "$2" ]; }
for ((k = 2; k <= HOSTS; k++)); do
  holds "h$k" $total || fail "h$k holds $(in_host "h$k" "$T/tools" count banned4) of $total"
done
awk -v h="$HOSTS" -v r="$rate" -v n="$total" -v s="$sent" -v d="$done_at" -v w="$w0" \
    -v c=$((t1 - t0)) -v hz="$hz" 'BEGIN {
  printf "%d bans at %d/s from h1 reached all %d other hosts (every element checked) %.2f s after the last request\n", n, r, h - 1, d - s
  printf "deliveries: %.0f a second; redis-server used %.0f%% of one CPU over those %.1f s\n", n * (h - 1) / (d - w), 100 * c / hz / (d - w), d - w
}'
echo "stream entries: $(stream_len) (every ban once: $total)"
