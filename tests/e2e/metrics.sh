#!/usr/bin/env bash
# End-to-end cases of the metrics files: metrics.sh CASE
#
# The daemon's file (-m) and dropmoat-share's (-m) are read back by the
# real readers: promtool check metrics, and the real node_exporter with
# its textfile collector, started on a loopback address of the case's own
# network namespace. What it serves must be every series the programs
# wrote, with the counts of what the case did. Exit status: 0 pass, 1
# fail, 77 skip.
#
# Programs, from the environment (ctest sets them): DROPMOAT_DAEMON,
# DROPMOAT_CLIENT, DROPMOAT_SHARE.
set -u

case_name=${1:?usage: metrics.sh CASE}
# shellcheck source=../lib/e2e_lib.sh
. "$(dirname "$0")/../lib/e2e_lib.sh"

NODE_EXPORTER=/usr/bin/prometheus-node-exporter
if [ -z "${DROPMOAT_METRICS_INSIDE:-}" ]; then
  need_root "network and pid namespaces"
  need_commands promtool python3 nsenter setpriv
  [ -x "$NODE_EXPORTER" ] || skip "no $NODE_EXPORTER"
  need_namespaces
  enter_namespaces DROPMOAT_METRICS_INSIDE "$0" "$@"
fi

DAEMON=${DROPMOAT_DAEMON:?}
CLIENT=${DROPMOAT_CLIENT:?}
SHARE=${DROPMOAT_SHARE:-}
need_programs "$DAEMON" "$CLIENT"
make_scratch metrics
ip link set lo up


# node_exporter with the textfile collector alone, reading DIR, on
# 127.0.0.1:PORT of the namespace it runs in (CMD-PREFIX: nsenter ...).
start_exporter() {  # DIR PORT [CMD-PREFIX...]
  local dir=$1 port=$2
  shift 2
  "$@" "$NODE_EXPORTER" --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$dir" >>"$T/exporter-$port.log" 2>&1 &
  EXPORTER_PIDS="${EXPORTER_PIDS:-} $!"
}
# The exporter's page, the series of dropmoat alone.
scrape() {  # PORT [CMD-PREFIX...]
  local port=$1
  shift
  "$@" python3 -c 'import sys, urllib.request
sys.stdout.write(urllib.request.urlopen("http://127.0.0.1:%s/metrics" % sys.argv[1], timeout=5).read().decode())' "$port" 2>/dev/null
}
# Series lines (no comments) of FILE or standard input, sorted.
series() { grep -v '^#' "$@" | sort; }
# The value of the series NAME{LABELS} (exactly as written) in FILE.
value() {  # FILE SERIES
  awk -v s="$2" '$1 == s { print $2 }' "$1"
}
# Every series of FILE is on the PAGE with the same value, less those
# whose value moves between a write and a scrape (none here: the files
# stand still once the case has stopped their writers).
# Values are compared as numbers: the exporter writes them its own way
# (1.7e+09 for 1700000000).
served_whole() {  # WHAT FILE PAGE
  local missing
  missing=$(awk 'FNR == NR { if ($1 !~ /^#/) page[$1] = $2; next }
                 $1 !~ /^#/ && !(($1 in page) && page[$1] + 0 == $2 + 0) { print }' "$3" "$2")
  [ -z "$missing" ] || fail "$1: not served as written: $missing"
  [ "$(series "$2" | wc -l)" -gt 5 ] || fail "$1: hardly any series in the file"
}
metric_is() { [ "$(value "$1" "$2")" = "$3" ]; }
wait_metric() {  # FILE SERIES VALUE
  wait_for 10 metric_is "$@"
}

# A daemon with a tool back-end: bans made, repeated, refused for each
# reason, failed once the chain they go to is gone, and their copies lost.
case_daemon() {
  if [ ! -x /usr/sbin/iptables ] || ! iptables -t raw -S >/dev/null 2>&1; then
    skip "iptables (raw table) does not work in a network namespace here"
  fi
  mkdir -p "$T/prom"
  iptables -t raw -N dropmoatd
  ip addr add 10.9.8.7/32 dev lo
  # Copies for the fleet go to a socket nobody listens on: each is lost.
  "$DAEMON" -P "$T/pid" -S "$T/sock" -C dropmoatd -W 198.18.0.9 -F "$T/nobody.sock" \
    -m "$T/prom/dropmoatd.prom" 2>>"$T/log" &
  PID=$!
  wait_for 5 test -S "$T/sock" || { fail "daemon did not start"; return; }
  grep -q "started: .*, metrics to $T/prom/dropmoatd.prom$" "$T/log" || fail "no metrics file on the start line"
  "$CLIENT" -S "$T/sock" 198.18.0.1 198.18.0.2 198.18.0.3 198.18.0.1 198.18.0.2 ||
    fail "client failed"
  # Own: ::1 and 10.9.8.7 (lo's); reserved: 0.0.0.1 and 127.0.0.2.
  "$CLIENT" -S "$T/sock" 0.0.0.1 127.0.0.2 ::1 198.18.0.9 10.9.8.7 2001:db8::7 || fail "client failed"
  wait_for 5 eval '[ "$(line_count "$T/log" "] blocked ")" = 4 ]' || fail "not 4 blocked lines"
  wait_for 5 eval '! pgrep -x iptables >/dev/null && ! pgrep -x ip6tables >/dev/null' || fail "tools still running"
  iptables -t raw -F dropmoatd && iptables -t raw -X dropmoatd || fail "removing the chain"
  "$CLIENT" -S "$T/sock" 198.18.0.4 198.18.0.5 || fail "client failed"
  wait_for 5 eval '[ "$(line_count "$T/log" "] error: ban of ")" = 3 ]' || fail "not 3 failures"
  # The periodic write, while the daemon runs.
  wait_metric "$T/prom/dropmoatd.prom" 'dropmoat_decisions_total{outcome="failed"}' 3 ||
    fail "the file was not written again within 10 s"
  kill -INT "$PID"
  wait "$PID"
  local f=$T/prom/dropmoatd.prom
  [ -e "$f.tmp" ] && fail "the temporary file was left"
  promtool check metrics <"$f" >"$T/promtool.out" 2>&1 || fail "promtool: $(cat "$T/promtool.out")"
  # 2001:db8::7 has ip6tables fail too: no chain dropmoatd there.
  local want='dropmoat_decisions_total{outcome="blocked"} 6
dropmoat_decisions_total{outcome="already_blocked"} 2
dropmoat_decisions_total{outcome="failed"} 3
dropmoat_refusals_total{reason="own_address"} 2
dropmoat_refusals_total{reason="whitelisted"} 1
dropmoat_refusals_total{reason="reserved"} 2
dropmoat_bans{family="ipv4"} 3
dropmoat_bans{family="ipv6"} 0
dropmoat_tools_running 0
dropmoat_tools_queued 0
dropmoat_ban_copies_lost_total 6
dropmoat_log_lines_lost_total 0'
  local s
  while read -r s; do
    expect_eq "${s% *}" "${s##* }" "$(value "$f" "${s% *}")"
  done <<<"$want"
  grep -q '^dropmoat_build_info{backend="iptables",version="[^"]*"} 1$' "$f" || fail "no build info"
  start_exporter "$T/prom" 9100
  wait_for 10 eval 'scrape 9100 | grep -q "^dropmoat_bans"' || { fail "node_exporter serves no dropmoat series"; return; }
  scrape 9100 >"$T/page"
  served_whole "the daemon's file" "$f" "$T/page"
  grep -q '^node_textfile_scrape_error 0$' "$T/page" || fail "the textfile collector had an error"
}

# A fleet of two: a's bans go through Redis to b. Each host has its own
# node_exporter over its own directory, with the daemon's file and the
# sharing process's.
case_fleet() {
  [ -n "$SHARE" ] || skip "no dropmoat-share built"
  command -v redis-server >/dev/null && command -v redis-cli >/dev/null || skip "no redis-server"
  nft list tables >/dev/null 2>&1 || skip "nft does not work in a network namespace here"
  # shellcheck source=fleet_hosts.sh
  . "$(dirname "$0")/fleet_hosts.sh"
  make_bridge
  write_redis_conf a b
  start_redis || return
  local h
  for h in a b; do
    mkdir -p "$T/$h/prom"
    chown nobody "$T/$h/prom"
  done
  # make_host's last job is the shell that runs in_host, whose one child
  # is the daemon (nsenter execs it).
  local -A dpid
  make_host a 198.18.0.11 -m "$T/a/prom/dropmoatd.prom" || return
  dpid[a]=$(pgrep -P $!)
  make_host b 198.18.0.12 -m "$T/b/prom/dropmoatd.prom" || return
  dpid[b]=$(pgrep -P $!)
  for h in a b; do
    start_share "$h" -o "$T/$h/prom/share.prom" || return
  done
  ban_on a 192.0.2.1 192.0.2.2 2001:db8::3 192.0.2.1 127.0.0.1
  wait_for 10 eval '[ "$(line_count "$T/b/daemon.log" "] blocked ")" = 3 ]' || fail "not 3 bans on b"
  local before
  before=$(date +%s)
  wait_metric "$T/a/prom/share.prom" dropmoat_share_bans_published_total 3 || fail "a's share: not 3 published"
  wait_metric "$T/b/prom/share.prom" dropmoat_share_bans_delivered_total 3 || fail "b's share: not 3 delivered"
  # Redis goes away and comes back: both connections of both hosts are
  # made again, and a ban made meanwhile still travels.
  kill_redis TERM
  ban_on a 192.0.2.4
  start_redis || return
  wait_metric "$T/b/prom/share.prom" dropmoat_share_bans_delivered_total 4 || fail "b's share: not 4 delivered"
  wait_metric "$T/a/prom/share.prom" dropmoat_share_reconnects_total 2 || fail "a's share: not 2 reconnects"
  for h in a b; do
    kill -INT "${SHARE_PID[$h]}"
    wait "${SHARE_PID[$h]}"
  done
  for h in a b; do
    kill -INT "${dpid[$h]}" || fail "no daemon of $h to stop"
    wait_for 5 eval '! kill -0 "${dpid[$h]}" 2>/dev/null' || fail "daemon of $h did not stop"
  done
  local want_a='dropmoat_decisions_total{outcome="blocked"} 4
dropmoat_decisions_total{outcome="already_blocked"} 1
dropmoat_refusals_total{reason="own_address"} 1
dropmoat_bans{family="ipv4"} 3
dropmoat_bans{family="ipv6"} 1
dropmoat_ban_copies_lost_total 0'
  local want_b='dropmoat_decisions_total{outcome="blocked"} 4
dropmoat_decisions_total{outcome="already_blocked"} 0
dropmoat_bans{family="ipv4"} 3
dropmoat_bans{family="ipv6"} 1'
  local want_sa='dropmoat_share_bans_published_total 4
dropmoat_share_bans_received_total 0
dropmoat_share_publish_queue 0
dropmoat_share_reconnects_total 2'
  local want_sb='dropmoat_share_bans_published_total 0
dropmoat_share_bans_received_total 4
dropmoat_share_bans_delivered_total 4
dropmoat_share_delivery_queue 0
dropmoat_share_reconnects_total 2'
  local f s port=9100 want pair
  for pair in a/prom/dropmoatd.prom:want_a b/prom/dropmoatd.prom:want_b a/prom/share.prom:want_sa b/prom/share.prom:want_sb; do
    want=${pair#*:}
    want=${!want}
    f=$T/${pair%%:*}
    promtool check metrics <"$f" >"$T/promtool.out" 2>&1 || fail "promtool $f: $(cat "$T/promtool.out")"
    while read -r s; do
      expect_eq "$f: ${s% *}" "${s##* }" "$(value "$f" "${s% *}")"
    done <<<"$want"
  done
  # b read entries made during the case: the newest one's time is now-ish.
  local newest
  newest=$(value "$T/b/prom/share.prom" dropmoat_share_newest_entry_timestamp_seconds)
  [ -n "$newest" ] && awk -v n="$newest" -v b="$before" 'BEGIN { exit !(n > b - 30 && n <= b + 30) }' ||
    fail "newest entry's time [$newest] is not about $before"
  for h in a b; do
    port=$((port + 1))
    start_exporter "$T/$h/prom" $port in_host "$h"
    wait_for 10 eval 'scrape $port in_host $h | grep -q "^dropmoat_share_"' ||
      { fail "node_exporter of $h serves no dropmoat_share series"; continue; }
    scrape $port in_host "$h" >"$T/$h/page"
    served_whole "$h's daemon file" "$T/$h/prom/dropmoatd.prom" "$T/$h/page"
    served_whole "$h's share file" "$T/$h/prom/share.prom" "$T/$h/page"
    grep -q '^node_textfile_scrape_error 0$' "$T/$h/page" || fail "$h: the textfile collector had an error"
  done
}

run_case "$case_name" "$T/log" "$T/exporter-*.log" "$T/*/daemon.log" "$T/*/share.log" "$T/*/prom/*.prom"
