#!/usr/bin/env bash
# End-to-end cases of fleet sharing: fleet.sh CASE
#
# A real redis-server and hosts that are network namespaces of their own,
# each with its own dropmoatd (the nftables set back-end) and its own
# dropmoat-share, run as nobody. The case's own namespace holds Redis and
# a bridge (198.18.0.1/24); host N has 198.18.0.1N on a veth pair into the
# bridge. The case is pid 1 of a pid namespace: when it ends, every
# process it left ends with it, and the namespaces vanish.
# Exit status: 0 pass, 1 fail, 77 skip.
#
# Programs, from the environment (ctest sets them): DROPMOAT_DAEMON,
# DROPMOAT_CLIENT, DROPMOAT_SHARE, and for the case burst DROPMOAT_LOAD
# (send_load) and FLEET_BURST (how many bans, default 200000).
set -u

case_name=${1:?usage: fleet.sh CASE}
# shellcheck source=../lib/e2e_lib.sh
. "$(dirname "$0")/../lib/e2e_lib.sh"

if [ -z "${DROPMOAT_FLEET_INSIDE:-}" ]; then
  need_root "network and pid namespaces"
  need_commands redis-server redis-cli nft nsenter setpriv
  need_namespaces
  enter_namespaces DROPMOAT_FLEET_INSIDE "$0" "$@"
fi

DAEMON=${DROPMOAT_DAEMON:?}
CLIENT=${DROPMOAT_CLIENT:?}
SHARE=${DROPMOAT_SHARE:?}
need_programs "$DAEMON" "$CLIENT" "$SHARE"
nft list tables >/dev/null 2>&1 || skip "nft does not work in a network namespace here"

make_scratch fleet

FLEET_REDIS_TMPFS=1
# shellcheck source=fleet_hosts.sh
. "$(dirname "$0")/fleet_hosts.sh"

fleet_of() {  # NAMES... (hosts a b c ... with addresses .11, .12, ...)
  write_redis_conf a b c d
  start_redis || return 1
  local h n=1
  for h in "$@"; do
    make_host "$h" "198.18.0.1$n" || return 1
    start_share "$h" || return 1
    n=$((n + 1))
  done
}

# Every host in NAMES holds ADDR in SET, each one banned it once, and the
# stream holds it once.
travelled() {  # SET ADDR NAMES...
  local set=$1 addr=$2 h
  shift 2
  for h in "$@"; do
    wait_for 5 has_element "$h" "$set" "$addr" || fail "$addr did not reach $h"
  done
  # A ban's line follows its element (the daemon logs what the kernel took,
  # after the record has it), so it is waited for; then a moment's room for
  # a second ban, were one coming.
  for h in "$@"; do
    wait_for 5 eval '[ "$(blocked_count "$h" "$addr")" -ge 1 ]'
  done
  sleep 0.2
  for h in "$@"; do
    expect_eq "blocked lines for $addr on $h" 1 "$(blocked_count "$h" "$addr")"
  done
  expect_eq "stream entries for $addr" 1 "$(stream_addrs | grep -cxF -- "$addr")"
}

# Host NAME's position file once it has read every other member's stream
# to its end.
read_to_end() {  # NAME
  local h want=""
  for h in "${FLEET_MEMBERS[@]}"; do
    [ "$h" = "$1" ] && continue
    want+="$h $(last_id "$h" | grep . || echo 0-0)"$'\n'
  done
  [ "$(cat "$T/$1/position")" = "${want%$'\n'}" ]
}
# A ban on one host becomes an element on the others, IPv4 and IPv6, once
# each; a ban that expires has the time it has left elsewhere and runs out
# there too; a host's own address banned elsewhere is refused by its own
# daemon; a host that comes later gets every earlier ban that still holds.
case_travel() {
  fleet_of a b || return
  make_host c 198.18.0.13 -T 3 && start_share c || return
  ban_on a 192.0.2.10 2001:db8::10
  travelled banned4 192.0.2.10 a b c
  travelled banned6 2001:db8::10 a b c
  ban_on c 192.0.2.30
  travelled banned4 192.0.2.30 a b c
  local e
  for h in a b; do
    e=$(elements "$h" banned4 | grep -F 192.0.2.30)
    case $e in
      "192.0.2.30 timeout "[123]s" expires "*) ;;
      *) fail "192.0.2.30 on $h without the time it has left: [$e]" ;;
    esac
  done
  # b's own address: b refuses it, the others ban it.
  ban_on a 198.18.0.12
  for h in a c; do
    wait_for 5 has_element "$h" banned4 198.18.0.12 || fail "198.18.0.12 did not reach $h"
  done
  wait_for 5 grep -qF "] won't block 198.18.0.12" "$T/b/daemon.log" || fail "b did not refuse its own address"
  has_element b banned4 198.18.0.12 && fail "b banned its own address"
  wait_for 5 eval '! has_element b banned4 192.0.2.30' || fail "192.0.2.30 did not expire on b"
  # d comes later: every earlier ban but the one that ran out.
  make_host d 198.18.0.14 && start_share d || return
  wait_for 5 count_elements d banned4 2 || fail "d holds [$(addresses d banned4)]"
  expect_eq "banned4 on d" "192.0.2.10
198.18.0.12" "$(addresses d banned4)"
  wait_for 5 has_element d banned6 2001:db8::10 || fail "2001:db8::10 did not reach d"
  expect_eq "stream length" 4 "$(stream_len)"
  local h
  for h in a b c d; do
    grep -qF "error" "$T/$h/share.log" && fail "$h's share logged an error: $(grep error "$T/$h/share.log")"
  done
}

# A network banned on one host reaches the others as the network, once
# each, and the stream holds it as ADDR/LEN; a network that holds a host's
# own address is refused by that host alone, naming the address.
case_network_travel() {
  fleet_of a b c || return
  ban_on a 198.51.100.0/24 2001:db8:44::/64
  travelled banned4net 198.51.100.0/24 a b c
  travelled banned6net 2001:db8:44::/64 a b c
  # b is 198.18.0.12, c 198.18.0.13: each refuses the /31, naming its own.
  ban_on a 198.18.0.12/31
  wait_for 5 has_element a banned4net 198.18.0.12/31 || fail "a did not ban 198.18.0.12/31"
  wait_for 5 grep -qF "] won't block 198.18.0.12/31: holds 198.18.0.12" "$T/b/daemon.log" ||
    fail "b did not refuse the network holding its address"
  wait_for 5 grep -qF "] won't block 198.18.0.12/31: holds 198.18.0.13" "$T/c/daemon.log" ||
    fail "c did not refuse the network holding its address"
  has_element b banned4net 198.18.0.12/31 && fail "b banned its own network"
  has_element c banned4net 198.18.0.12/31 && fail "c banned its own network"
  # An address inside a network the fleet banned is already blocked there.
  ban_on b 198.51.100.9
  wait_for 5 grep -qF "] already blocked 198.51.100.9" "$T/b/daemon.log" || fail "b banned 198.51.100.9 again"
  expect_eq "stream" "198.51.100.0/24
2001:db8:44::/64
198.18.0.12/31" "$(stream_addrs)"
  local h
  for h in a b c; do
    grep -qF "error" "$T/$h/share.log" && fail "$h's share logged an error: $(grep error "$T/$h/share.log")"
  done
}

# A sharing process killed and started again resumes where its position
# file says: what the others banned meanwhile reaches it, nothing twice,
# and it publishes nothing it learned; a file of the former kind is read
# without harm.
case_share_restart() {
  fleet_of a b c || return
  ban_on a 192.0.2.1
  travelled banned4 192.0.2.1 a b c
  # Killed once its position passed that ban (which its daemon recorded).
  wait_for 5 read_to_end b || fail "b's position never reached the streams' ends: $(cat "$T/b/position")"
  kill_share b KILL
  pgrep -f -- "-H b " >/dev/null && fail "b's sharing process outlived its kill"
  local addrs=() i
  for i in $(seq 2 60); do addrs+=("192.0.2.$i"); done
  ban_on a "${addrs[@]}"
  wait_for 5 count_elements c banned4 60 || fail "c holds $(elements c banned4 | wc -l) of 60"
  start_share b || return
  wait_for 5 count_elements b banned4 60 || fail "b holds $(elements b banned4 | wc -l) of 60"
  sleep 0.2
  expect_eq "addresses b banned twice" "" "$(sed -n 's/.*] blocked //p' "$T/b/daemon.log" | sort | uniq -d)"
  expect_eq "b's blocked lines" 60 "$(grep -c '] blocked ' "$T/b/daemon.log")"
  expect_eq "b's already-blocked lines" 0 "$(grep -c '] already blocked ' "$T/b/daemon.log")"
  expect_eq "stream length" 60 "$(stream_len)"
  wait_for 5 read_to_end b || fail "b's position never reached the streams' ends: $(cat "$T/b/position")"
  expect_eq "b's positions" "a $(last_id a)
c 0-0
d 0-0" "$(cat "$T/b/position")"
  # A position file left from the one stream all hosts once shared holds
  # an id alone: read as the position in every stream (nothing before it
  # again, the ban after it), then written in the form of now.
  kill_share b TERM
  last_id a >"$T/b/position"
  ban_on a 192.0.2.61
  start_share b || return
  wait_for 5 has_element b banned4 192.0.2.61 || fail "192.0.2.61 never reached b"
  sleep 0.2
  expect_eq "b's already-blocked lines after the old file" 0 \
    "$(grep -c '] already blocked ' "$T/b/daemon.log")"
  grep -qF "of the one stream all hosts once shared" "$T/b/share.log" || fail "b did not say so"
  wait_for 5 grep -qx "a $(last_id a)" "$T/b/position" || fail "b's positions: $(cat "$T/b/position")"
  expect_eq "b's error lines" "" "$(grep error "$T/b/share.log")"
}

# The fleet's bans that could not reach the daemon yet are not counted as
# read: a sharing process stopped while its daemon is away reads them
# again when it starts.
case_daemon_away() {
  fleet_of a b || return
  kill_share b TERM
  start_share b -S "$T/b/no-daemon" || return
  ban_on a 192.0.2.7
  wait_for 5 grep -qF "the fleet's bans wait" "$T/b/share.log" || fail "b's share did not wait for its daemon"
  sleep 1.2  # past the retry that finds the daemon still away
  kill_share b TERM
  start_share b || return
  wait_for 5 has_element b banned4 192.0.2.7 || fail "192.0.2.7 never reached b"
}

# Entries that are no ban (a host may write anything to its own stream) do
# not stop the search for a ban whose XADD was lost: a batch of them only
# moves it on.
case_junk_entries() {
  fleet_of a b || return
  ban_on a 192.0.2.1
  travelled banned4 192.0.2.1 a b
  local i
  for i in $(seq 1 1000); do echo "XADD dropmoat:bans:a * junk $i"; done | rcli >/dev/null
  # a's next XADD never reaches Redis, which is killed meanwhile.
  nft add table inet fleettest &&
    nft add chain inet fleettest in '{ type filter hook input priority 0; }' &&
    nft add rule inet fleettest in ip saddr 198.18.0.11 tcp dport $REDIS_PORT drop ||
    { fail "the table that drops requests"; return; }
  ban_on a 192.0.2.8
  wait_for 5 has_element a banned4 192.0.2.8 || fail "a did not ban 192.0.2.8"
  sleep 0.3
  kill_redis KILL
  nft delete table inet fleettest
  start_redis || return
  wait_for 20 has_element b banned4 192.0.2.8 || fail "192.0.2.8 never reached b"
  grep -qF "whose replies were lost" "$T/a/share.log" ||
    fail "a did not look for the bans whose replies it lost"
  expect_eq "stream entries for 192.0.2.8" 1 "$(stream_addrs | grep -cxF 192.0.2.8)"
}

# The password file: one that every user may read is refused at start; a
# wrong password is told without the password itself.
case_password_file() {
  fleet_of a || return
  kill_share a TERM
  chmod 644 "$T/a/password"
  timeout 5 setpriv --reuid=nobody --regid=nogroup --clear-groups "$SHARE" -p "$T/a/password" \
    -H a -S "$T/a/sock" -l "$T/a/copies" -s "$T/a/position" 2>>"$T/a/share.log"
  expect_eq "status with a password file others may read" 1 "$?"
  grep -qF "every user may read it" "$T/a/share.log" || fail "no word of the file's mode"
  printf 'wrong-secret\n' >"$T/a/password"
  chmod 600 "$T/a/password"
  start_share a || return
  wait_for 5 grep -qF "AUTH refused" "$T/a/share.log" || fail "the wrong password was not told"
  expect_eq "lines with the password" 0 "$(grep -c wrong-secret "$T/a/share.log")"
}

# Redis gone for a while (stopped, then killed in the middle of a burst):
# banning goes on on every host, what was banned meanwhile reaches the
# others once Redis is back, nothing twice; Redis restarted from its
# append-only file loses nothing it acknowledged.
case_redis_outage() {
  fleet_of a b c || return
  ban_on a 192.0.2.1
  travelled banned4 192.0.2.1 a b c
  kill_redis TERM
  ban_on a 192.0.2.2 2001:db8::2
  ban_on c 192.0.2.3
  wait_for 5 has_element a banned4 192.0.2.2 || fail "a did not ban while Redis was away"
  wait_for 5 has_element c banned4 192.0.2.3 || fail "c did not ban while Redis was away"
  sleep 1
  start_redis || return
  travelled banned4 192.0.2.2 a b c
  travelled banned6 2001:db8::2 a b c
  travelled banned4 192.0.2.3 a b c
  # A burst whose replies never reach a: Redis adds the first XADDs and
  # is killed before a learns so. Restarted from its append-only file, it
  # still holds them; a finds them there and sends only the rest.
  nft add table inet fleettest &&
    nft add chain inet fleettest out '{ type filter hook output priority 0; }' &&
    nft add rule inet fleettest out ip daddr 198.18.0.11 tcp sport $REDIS_PORT drop ||
    { fail "the table that drops replies"; return; }
  local addrs=() i j
  for i in $(seq 0 7); do for j in $(seq 1 250); do addrs+=("10.$i.$j.1"); done; done
  ban_on a "${addrs[@]}"
  # As far as a's TCP window goes without acknowledgements: some dozens.
  wait_for 5 eval '[ "$(stream_len)" -gt 14 ]' || fail "the burst did not reach Redis"
  sleep 0.3
  local before_kill after_restart
  before_kill=$(stream_len)
  kill_redis KILL
  nft delete table inet fleettest
  start_redis || return
  after_restart=$(stream_len)
  [ "$after_restart" -ge "$before_kill" ] ||
    fail "Redis held $before_kill entries before it was killed, $after_restart after its restart"
  local total=$((4 + ${#addrs[@]}))
  wait_for 20 eval '[ "$(stream_len)" -ge "$total" ]' || fail "stream holds $(stream_len) of $total"
  sleep 0.5
  expect_eq "stream length" "$total" "$(stream_len)"
  expect_eq "duplicate entries" "" "$(stream_addrs | sort | uniq -d | head -3)"
  for h in b c; do
    wait_for 10 count_elements "$h" banned4 $((3 + ${#addrs[@]})) ||
      fail "$h holds $(elements "$h" banned4 | wc -l) of $((3 + ${#addrs[@]}))"
    expect_eq "$h's already-blocked lines" 0 "$(grep -c '] already blocked ' "$T/$h/daemon.log")"
  done
  for h in a c; do
    grep -qF "not sent" "$T/$h/daemon.log" && fail "$h's daemon lost copies"
  done
  # Whether the ones Redis added before its end are among them depends on
  # how far a's packets went; either way none may be in the stream twice.
  grep -qF "whose replies were lost" "$T/a/share.log" ||
    fail "a did not look for the bans whose replies it lost"
}

# TLS to Redis on its TLS port alone: bans travel between hosts that
# verify Redis against the fleet's CA and offer their own certificates;
# a host that speaks plain TCP, or TLS without a certificate, gets nothing
# and says so.
case_tls() {
  REDIS_PORT=6380
  write_redis_conf a b c
  make_tls_files a b c || return
  use_tls_redis
  start_redis || return
  expect_eq "plain listening sockets" "" "$(ss -Hltn | grep -v ":$REDIS_PORT ")"
  make_host a 198.18.0.11 && start_share a $(tls_args a) || return
  make_host b 198.18.0.12 && start_share b $(tls_args b) || return
  ban_on a 192.0.2.10 2001:db8::10
  travelled banned4 192.0.2.10 a b
  travelled banned6 2001:db8::10 a b
  ban_on b 192.0.2.20
  travelled banned4 192.0.2.20 a b
  local h
  for h in a b; do
    grep -qF "error" "$T/$h/share.log" && fail "$h's share logged an error: $(grep error "$T/$h/share.log")"
  done
  make_host c 198.18.0.13 || return
  local row args why w
  # Without a certificate of its own the handshake ends with the server's
  # alert, or, when the server closes first, with a reset before the alert
  # is read: either is a refusal (WHY lists the texts that may tell it).
  local said whys
  for row in "|(reading): recv: " "-C $T/tls/ca.crt|certificate required/Connection reset by peer"; do
    args=${row%%|*} why=${row#*|}
    : >"$T/c/share.log"
    # shellcheck disable=SC2086
    start_share c $args || return
    wait_for 5 grep -qF "(reading): " "$T/c/share.log" || fail "c [$args] told no failure"
    said=''
    IFS=/ read -r -a whys <<<"$why"
    for w in "${whys[@]}"; do
      grep -qF -- "$w" "$T/c/share.log" && said=1
    done
    [ -n "$said" ] || fail "c [$args] did not say [$why]: $(cat "$T/c/share.log")"
    sleep 0.5
    has_element c banned4 192.0.2.10 && fail "192.0.2.10 reached c [$args]"
    kill_share c TERM
  done
}

# A Redis whose certificate the fleet's CA did not sign, or signed for
# another address, is refused with one line per connection however often
# the process tries again; the bans wait, and go out once Redis has its
# own certificate back. By name the same: a certificate for another name
# is refused.
case_tls_refused() {
  REDIS_PORT=6380
  write_redis_conf a
  make_tls_files a || return
  make_host a 198.18.0.11 || return
  local row cert why n=1
  for row in "redis-other-ca|unable to get local issuer certificate" "redis-other-addr|IP address mismatch"; do
    cert=${row%%|*} why=${row#*|}
    if [ "$n" -gt 1 ]; then
      kill_share a TERM
      kill_redis TERM
    fi
    use_tls_redis "$cert"
    start_redis || return
    : >"$T/a/share.log"
    start_share a $(tls_args a) || return
    ban_on a "192.0.2.$n"
    wait_for 5 eval '[ "$(grep -c "error: redis" "$T/a/share.log")" = 2 ]' ||
      fail "$cert: no failure told: $(cat "$T/a/share.log")"
    sleep 1.5  # some attempts more
    for role in publishing reading; do
      expect_eq "$cert: $role lines" 1 \
        "$(grep -cF "($role): TLS: the server's certificate was refused: $why" "$T/a/share.log")"
    done
    expect_eq "$cert: lines" 4 "$(wc -l <"$T/a/share.log")"
    expect_eq "$cert: stream length" 0 "$(stream_len)"
    n=$((n + 1))
  done
  # Redis's own certificate back: the ban that waited goes out.
  kill_redis TERM
  use_tls_redis
  start_redis || return
  wait_for 10 eval '[ "$(stream_addrs)" = 192.0.2.2 ]' || fail "stream holds [$(stream_addrs)]"
  wait_for 5 grep -qF "publishing to redis 198.18.0.1:$REDIS_PORT again" "$T/a/share.log" ||
    fail "a did not publish again"
  # By name: the certificate must name the host that -r gives, here
  # localhost, from a sharing process beside Redis.
  tls_cert redis-localhost ca DNS:localhost,IP:127.0.0.1 &&
    tls_cert redis-elsewhere ca DNS:elsewhere.example,IP:127.0.0.1 || { fail "openssl: names"; return; }
  sed -i 's/^bind .*/& ::1/' "$T/redis/redis.conf"
  mkdir -p "$T/n"
  chown nobody "$T/n"
  local pid
  for row in "redis-localhost|" "redis-elsewhere|hostname mismatch"; do
    cert=${row%%|*} why=${row#*|}
    kill_redis TERM
    use_tls_redis "$cert"
    start_redis || return
    : >"$T/n/share.log"
    # shellcheck disable=SC2046
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$SHARE" -r "localhost:$REDIS_PORT" \
      -u a -p "$T/a/password" -H n -m a -S "$T/n/sock" -l "$T/n/copies" -s "$T/n/position" \
      $(tls_args a) 2>>"$T/n/share.log" &
    pid=$!
    if [ -n "$why" ]; then
      wait_for 5 grep -qF "(reading): TLS: the server's certificate was refused: $why" "$T/n/share.log" ||
        fail "$cert: not refused: $(cat "$T/n/share.log")"
    else
      # The stream's entry read through the session waits for a daemon
      # that is not there.
      wait_for 5 grep -qF "the fleet's bans wait" "$T/n/share.log" || fail "$cert: nothing read"
      grep -qF "error: redis" "$T/n/share.log" && fail "$cert: $(grep "error: redis" "$T/n/share.log")"
    fi
    kill "$pid"
    wait "$pid"
  done
}

# TLS files that cannot be used are a start error with the file's name and
# what is wrong with it.
case_tls_files() {
  make_tls_files a b || return
  mkdir -p "$T/a"
  chown nobody "$T/a"
  local d=$T/tls
  install -o nobody -m 644 "$d/host-a.key" "$d/open-to-all.key"
  install -o root -m 600 "$d/host-a.key" "$d/root-only.key"
  install -o nobody -m 600 "$d/host-b.key" "$d/other.key"
  install -o nobody -m 600 "$d/host-a.crt" "$d/not-a-key.key"
  local row args status want out
  while IFS='|' read -r args status want; do
    # shellcheck disable=SC2086
    out=$(timeout 5 setpriv --reuid=nobody --regid=nogroup --clear-groups "$SHARE" $args \
      -H a -S "$T/a/sock" -l "$T/a/copies" -s "$T/a/position" 2>&1)
    expect_eq "status with [$args]" "$status" "$?"
    case $out in
      *"$want"*) ;;
      *) fail "[$args] said [$out], not [$want]" ;;
    esac
    [ "$(printf '%s\n' "$out" | grep -c .)" -le 1 ] || fail "[$args] said more than one line: [$out]"
  done <<ROWS
-C $d/ca.crt -c $d/host-a.crt -K $d/missing.key|1|$d/missing.key: No such file or directory
-C $d/ca.crt -c $d/host-a.crt -K $d/root-only.key|1|$d/root-only.key: Permission denied
-C $d/ca.crt -c $d/host-a.crt -K $d/open-to-all.key|1|$d/open-to-all.key: every user may read it
-C $d/ca.crt -c $d/host-a.crt -K $d/other.key|1|$d/other.key: not the key of the certificate in $d/host-a.crt
-C $d/ca.crt -c $d/host-a.crt -K $d/not-a-key.key|1|$d/not-a-key.key: no private key read
-C $d/ca.crt -c $d/not-a-key.key|1|$d/not-a-key.key: no private key read
-C $d/missing.crt|1|$d/missing.crt: no CA certificate read
-C $d/ca.crt -c $d/missing.crt -K $d/other.key|1|$d/missing.crt: no certificate read
-c $d/host-a.crt -K $d/other.key|64|-c: a certificate needs -C
-C $d/ca.crt -K $d/other.key|64|-K: a key needs -c
ROWS
}

# The VmHWM of PID's status, in kB: the most memory it ever held.
peak_kb() { awk '$1 == "VmHWM:" {print $2}' "/proc/$1/status"; }

# redis-cli as host NAME's own ACL user, the rights a member that was taken
# over has.
member_cli() {  # NAME ARGS...
  local h=$1
  shift
  REDISCLI_AUTH=pw-$h redis-cli --no-auth-warning --user "$h" -h 127.0.0.1 -p "$REDIS_PORT" "$@"
}

# A member that was taken over (c) writes what its ACL user may: what
# reaches past its own stream is refused by the server; what it writes to
# its own costs that stream only and every reader one line an entry, with
# the readers' memory bounded; the others go on sharing.
case_hostile_member() {
  fleet_of a b c || return
  ban_on a 192.0.2.1
  travelled banned4 192.0.2.1 a b c
  local a_id now reply
  a_id=$(last_id a)
  now=$(($(date +%s) * 1000))
  # Another member's stream: no write of any kind, its ids, its trim, its
  # entries, the stream itself; nor the one stream of old, nor a new key.
  local refused=(
    "XADD dropmoat:bans:a 18446744073709551615-18446744073709551615 addr 192.0.2.60 secs 0 time $now key x"
    "XADD dropmoat:bans:a * addr 192.0.2.61 secs 0 time $now key x"
    "XADD dropmoat:bans:a MAXLEN 0 * addr 192.0.2.62 secs 0 time $now key x"
    "XTRIM dropmoat:bans:a MAXLEN 0"
    "XDEL dropmoat:bans:a $a_id"
    "DEL dropmoat:bans:a"
    "XSETID dropmoat:bans:a 18446744073709551615-18446744073709551615"
    "XADD dropmoat:bans * addr 192.0.2.63 secs 0 time $now key x"
    "XADD dropmoat:bans:cc * addr 192.0.2.64 secs 0 time $now key x"
    "EVAL \"return redis.call('XTRIM', KEYS[1], 'MAXLEN', 0)\" 1 dropmoat:bans:a"
  )
  local cmd
  for cmd in "${refused[@]}"; do
    reply=$(eval "member_cli c $cmd" 2>&1)
    case $reply in NOPERM*) ;; *) fail "c's $cmd: [$reply]" ;; esac
  done
  expect_eq "a's stream after c's writes" "1 $a_id" "$(stream_len a) $(last_id a)"
  # A field of 200 MiB: refused before it is stored (proto-max-bulk-len).
  head -c $((200 << 20)) /dev/zero | tr '\0' x | member_cli c -x XADD dropmoat:bans:c '*' addr \
    >"$T/huge.out" 2>&1
  expect_eq "c's stream after its field of 200 MiB" 0 "$(stream_len c)"
  # What the server takes from c into its own stream, each no ban: fields of
  # 1,000,000 bytes (under the server's bound), an entry of 20,000 fields,
  # another host's name, a field twice, unknown fields.
  head -c 1000000 /dev/zero | tr '\0' 1 >"$T/mb"
  local i
  for i in $(seq 1 20); do
    member_cli c -x XADD dropmoat:bans:c '*' secs 0 time "$now" key "big$i" addr <"$T/mb" >/dev/null
  done
  # shellcheck disable=SC2046
  member_cli c XADD dropmoat:bans:c '*' $(seq -f 'f%g v' 1 20000) >/dev/null
  local junk=(
    "addr 192.0.2.71 secs 0 time $now key k1 host a"
    "addr 192.0.2.72 secs 0 time $now key k2 addr 192.0.2.73"
    "addr 192.0.2.74 secs 0 time $now key k3 junk 1"
    "addr 192.0.2.75 secs 0 time $now junk k4"
  )
  for cmd in "${junk[@]}"; do
    # shellcheck disable=SC2086
    member_cli c XADD dropmoat:bans:c '*' $cmd >/dev/null
  done
  # A ban of c's own, well formed, then an id that exhausts c's stream:
  # c's own entries, its own loss.
  member_cli c XADD dropmoat:bans:c '*' addr 192.0.2.76 secs 0 time "$now" key k5 >/dev/null
  member_cli c XADD dropmoat:bans:c 18446744073709551615-18446744073709551615 \
    addr 192.0.2.77 secs 0 time "$now" key k6 >/dev/null
  expect_eq "c's stream" 27 "$(stream_len c)"
  local h
  for h in a b; do
    wait_for 10 has_element "$h" banned4 192.0.2.77 || fail "c's last entry did not reach $h"
    has_element "$h" banned4 192.0.2.76 || fail "c's well-formed entry did not reach $h"
    for i in 71 72 73 74 75; do
      has_element "$h" banned4 "192.0.2.$i" && fail "$h applied c's malformed entry with 192.0.2.$i"
    done
    expect_eq "$h's lines for entries that are no ban" 25 "$(grep -c 'is no ban' "$T/$h/share.log")"
    expect_eq "$h's lines for c's entries that are no ban" 25 \
      "$(grep -c "of c's stream is no ban" "$T/$h/share.log")"
    local peak
    peak=$(peak_kb "${SHARE_PID[$h]}")
    echo "$h's sharing process held $peak kB at its most"
    [ "$peak" -lt 20000 ] || fail "$h's sharing process held $peak kB at its most"
  done
  # c's own publishing is what it cost: its XADDs are refused, one line.
  ban_on c 192.0.2.78
  wait_for 5 grep -qF "refused an XADD to dropmoat:bans:c" "$T/c/share.log" ||
    fail "c did not tell its stream refused"
  # The others go on sharing, to each other and to c.
  ban_on a 192.0.2.2
  ban_on b 192.0.2.3
  travelled banned4 192.0.2.2 a b c
  travelled banned4 192.0.2.3 a b c
  for h in a b; do
    expect_eq "$h's error lines but those of c's entries" "" \
      "$(grep error "$T/$h/share.log" | grep -v "of c's stream is no ban")"
  done
}

# The failed XADDs of redis-server's own count.
xadd_failures() {
  rcli INFO commandstats | tr -d '\r' | sed -n 's/^cmdstat_xadd:.*failed_calls=\([0-9]*\).*/\1/p'
}

# An administrator poisons a's stream: it takes no entry any more. a's
# publishing stops with one line and tries one XADD again after 1 s, 2 s,
# 4 s: four XADDs in eight seconds, however many bans wait; the others go
# on sharing; once the stream is made anew, a's bans go in again and the
# readers, whose position was the poisoned id, read it from its beginning.
case_poisoned_stream() {
  fleet_of a b c || return
  ban_on a 192.0.2.1
  travelled banned4 192.0.2.1 a b c
  rcli XADD dropmoat:bans:a 18446744073709551615-18446744073709551615 poison 1 >/dev/null
  local before first
  before=$(xadd_failures)
  local addrs=() i
  for i in $(seq 10 109); do addrs+=("192.0.2.$i"); done
  ban_on a "${addrs[@]}"
  # The XADDs on their way when the first refusal came are refused too, at
  # most the 100 that wait; after them, one try at a time.
  wait_for 5 grep -qF "refused an XADD" "$T/a/share.log" || fail "a did not tell the refusal"
  sleep 0.2
  first=$(xadd_failures)
  [ $((first - before)) -ge 1 ] && [ $((first - before)) -le 100 ] ||
    fail "a's first XADDs refused: $((first - before))"
  sleep 7.5
  expect_eq "a's XADDs tried again in 7.7 s" 3 "$(($(xadd_failures) - first))"
  expect_eq "a's lines of the refusal" 1 "$(grep -c "refused an XADD" "$T/a/share.log")"
  expect_eq "a's error lines" 1 "$(grep -c "error" "$T/a/share.log")"
  grep -qF "refused an XADD to dropmoat:bans:a: ERR The stream has exhausted the last possible ID" \
    "$T/a/share.log" || fail "a's line does not say why: $(grep error "$T/a/share.log")"
  for i in "whose replies were lost" "sending them again" "publishing to redis"; do
    grep -qF "$i" "$T/a/share.log" && fail "a's log has [$i]: $(grep -F "$i" "$T/a/share.log")"
  done
  ban_on b 192.0.2.2
  travelled banned4 192.0.2.2 a b c
  # The repair: the stream removed, a's next try (at 15 s) goes in.
  rcli DEL dropmoat:bans:a >/dev/null
  wait_for 10 grep -qF "dropmoat:bans:a takes entries again, after 4 refused tries" \
    "$T/a/share.log" || fail "a did not publish again: $(tail -3 "$T/a/share.log")"
  wait_for 5 eval '[ "$(stream_len a)" = 100 ]' || fail "a's stream holds $(stream_len a) of 100"
  for h in b c; do
    wait_for 20 has_element "$h" banned4 192.0.2.109 || fail "a's bans did not reach $h again"
    wait_for 5 count_elements "$h" banned4 102 ||
      fail "$h holds $(elements "$h" banned4 | wc -l) of 102: $(addresses "$h" banned4 | tr '\n' ' ')"
    grep -qF "a's stream was made anew" "$T/$h/share.log" || fail "$h did not say a's stream is new"
  done
}

# A reboot of NAME: its daemon (PID, stopped or not) and sharing process
# killed, its table gone with the kernel's memory.
reboot_host() {  # NAME PID
  kill -KILL "$2"
  kill_share "$1" KILL
  wait_for 5 eval "! kill -0 $2 2>/dev/null" || fail "$1's daemon outlived its kill"
  in_host "$1" nft delete table inet dropmoat || fail "$1's table was not there to delete"
}
# NAME's daemon log since line MARK: COUNT-WHAT lines "blocked ADDR" or
# "already blocked ADDR" (WHAT), or the addresses of those logged twice.
log_since() { tail -n +$(($2 + 1)) "$T/$1/daemon.log"; }
count_since() {  # NAME MARK WHAT
  log_since "$1" "$2" | grep -c "] $3 "
}
twice_since() {  # NAME MARK
  log_since "$1" "$2" | sed -n 's/.*] \(already \)*blocked //p' | sort | uniq -d
}
# With b's daemon stopped, 20 bans from a and 20 from c, from BASE on: b's
# sharing process reads and sends what it may (its reading waits while its
# daemon has not taken what was sent), and its position does not pass any
# of them, however long; BEFORE is the position it had. The first ban goes
# alone: ONE is the bytes a datagram adds to the daemon's queue.
ban_past_stopped_daemon() {  # ROUND BASE
  local i addrs=()
  ban_on a "192.0.2.$2"
  wait_for 5 eval '[ "$(daemon_link_queue b)" -gt 0 ]' ||
    { fail "$1: b's sharing process sent nothing to its stopped daemon"; return 1; }
  ONE=$(daemon_link_queue b)
  for i in $(seq 1 19); do addrs+=("192.0.2.$(($2 + i))"); done
  ban_on a "${addrs[@]}"
  addrs=()
  for i in $(seq 0 19); do addrs+=("198.51.100.$(($2 + i))"); done
  ban_on c "${addrs[@]}"
  wait_for 5 has_element c banned4 "192.0.2.$(($2 + 19))" || fail "$1: a's bans did not reach c"
  wait_for 5 has_element a banned4 "198.51.100.$(($2 + 19))" || fail "$1: c's bans did not reach a"
  sleep 0.5  # well past the record's window
  expect_eq "$1: b's position while its daemon is stopped" "$BEFORE" "$(cat "$T/b/position")"
}

# A host that reboots (its daemon and sharing process killed, its table
# gone) neither loses nor takes as new a fleet ban it had. Its position file
# passes a ban only once its daemon has recorded it: bans sent to a stopped
# daemon stay ahead of the position, and after the reboot they come again
# as new bans; bans the daemon recorded before the position passed them
# come again too, and find themselves put back from the record: "already
# blocked".
case_reboot() {
  fleet_of a b c || return
  ban_on a 192.0.2.1
  travelled banned4 192.0.2.1 a b c
  local pid mark k
  # Killed with bans in its daemon's queue.
  wait_for 5 read_to_end b || fail "b's position never reached the streams' ends: $(cat "$T/b/position")"
  BEFORE=$(cat "$T/b/position")
  pid=$(daemon_pid b)
  kill -STOP "$pid"
  ban_past_stopped_daemon lost-in-queue 10 || return
  reboot_host b "$pid"
  ban_on a 192.0.2.50  # while b is down
  mark=$(wc -l <"$T/b/daemon.log")
  start_host_daemon b && start_share b || return
  wait_for 10 count_elements b banned4 42 || fail "b holds $(elements b banned4 | wc -l) of 42"
  wait_for 5 read_to_end b || fail "b's position after the reboot: $(cat "$T/b/position")"
  expect_eq "b's put-back line" 1 "$(log_since b "$mark" | grep -c "] put back 1 bans from ")"
  expect_eq "b's blocked lines" 41 "$(count_since b "$mark" blocked)"
  expect_eq "b's already-blocked lines" 0 "$(count_since b "$mark" "already blocked")"
  expect_eq "addresses b logged twice" "" "$(twice_since b "$mark")"

  # Killed once its daemon recorded what was sent, before the position
  # could follow: the sharing process stopped first.
  BEFORE=$(cat "$T/b/position")
  pid=$(daemon_pid b)
  kill -STOP "$pid"
  ban_past_stopped_daemon recorded 100 || return
  kill -STOP "${SHARE_PID[b]}"
  k=$(($(daemon_link_queue b) / ONE))
  mark=$(wc -l <"$T/b/daemon.log")
  kill -CONT "$pid"
  wait_for 5 eval '[ "$(count_since b $mark blocked)" = $k ]' ||
    fail "b's daemon blocked $(count_since b "$mark" blocked) of the $k it was sent"
  expect_eq "b's position once its daemon recorded them" "$BEFORE" "$(cat "$T/b/position")"
  reboot_host b "$pid"
  mark=$(wc -l <"$T/b/daemon.log")
  start_host_daemon b && start_share b || return
  wait_for 10 count_elements b banned4 82 || fail "b holds $(elements b banned4 | wc -l) of 82"
  wait_for 5 read_to_end b || fail "b's position after the reboot: $(cat "$T/b/position")"
  expect_eq "b's put-back line" 1 "$(log_since b "$mark" | grep -c "] put back $((42 + k)) bans from ")"
  expect_eq "b's blocked lines" $((40 - k)) "$(count_since b "$mark" blocked)"
  expect_eq "b's already-blocked lines" $k "$(count_since b "$mark" "already blocked")"
  expect_eq "addresses b logged twice" "" "$(twice_since b "$mark")"
  expect_eq "b's set" "$(addresses a banned4)" "$(addresses b banned4)"
}

# A burst from one host, with Redis up: FLEET_BURST (200,000; ./dev bench
# sends 1,000,000) new bans at 28,000 a second into a's daemon; none is lost
# between a's daemon and its stream, and every other host holds all of them.
case_burst() {
  local n=${FLEET_BURST:-200000} load=${DROPMOAT_LOAD:?}
  fleet_of a b c || return
  local t0=$SECONDS
  in_host a "$load" "$T/a/sock" "$n" $((0x0B000000)) 28000 || { fail "send_load failed"; return; }
  local sent=$((SECONDS - t0)) times="" last
  wait_for 30 eval '[ "$(stream_len a)" -ge "$n" ]' || fail "a's stream holds $(stream_len a) of $n"
  expect_eq "a's stream" "$n" "$(stream_len a)"
  times="a's stream $((SECONDS - t0)) s"
  last=$(last_id a)
  # Read to its end (the position file says so once all reached the
  # daemon), then decided by the daemon: its log, counted twice a second.
  blocked_all() { [ "$(grep -c "] blocked " "$T/$1/daemon.log")" -ge "$n" ]; }
  local h i
  for h in b c; do
    wait_for 30 grep -qx "a $last" "$T/$h/position" || fail "$h did not read a's stream to its end"
    for ((i = 0; i < 40; i++)); do blocked_all "$h" && break; sleep 0.5; done
    blocked_all "$h" || fail "$h's daemon blocked $(grep -c "] blocked " "$T/$h/daemon.log") of $n"
    times="$times, $h's daemon $((SECONDS - t0)) s"
  done
  for h in b c; do
    expect_eq "$h's set" "$n" \
      "$(in_host "$h" nft list set inet dropmoat banned4 | grep -o '11\.[0-9.]*' | sort -u | wc -l)"
  done
  expect_eq "a's lost copies" "" "$(grep -F "not sent" "$T/a/daemon.log")"
  expect_eq "a's sharing process's drops and retries" "" \
    "$(grep -e "dropp" -e "again" -e "error" "$T/a/share.log")"
  echo "$n bans sent in ${sent} s; all of them in $times after the first; sets listed at $((SECONDS - t0)) s"
}

make_bridge
run_case "$case_name" "$T/*/share.log" "$T/*/daemon.log"
