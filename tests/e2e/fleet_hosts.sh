# Hosts of a fleet for tests and benchmarks, sourced by fleet.sh and
# bench/bench_fleet.sh: a Redis of the caller's namespace with its own
# directory and configuration, and hosts that are network namespaces of
# their own behind a bridge, each with its own dropmoatd (the nftables set
# back-end) and its own dropmoat-share, run as nobody.
#
# The caller sources tests/lib/e2e_lib.sh first (wait_for, fail) and
# provides T (a scratch directory), DAEMON and SHARE.

REDIS_PORT=6379
export REDISCLI_AUTH=admin-secret
rcli() { redis-cli --no-auth-warning --user admin -h 127.0.0.1 -p "$REDIS_PORT" "$@"; }

# The Redis server's settings and ACL lines as the project ships them.
FLEET_PACKAGING=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../packaging" && pwd)
FLEET_REDIS_CONF=$FLEET_PACKAGING/dropmoat-share.redis.conf

# Redis with its own directory and configuration: the shipped settings and
# ACL lines (the append-only file flushed before each reply, so what it
# acknowledged survives a kill; fields of at most 1 MiB; an administrator;
# one ACL user per host, which may append to its own stream and read every
# member's), with the test's passwords and one host line per host. The
# hosts are the fleet's members (FLEET_MEMBERS, the file T/members).
write_redis_conf() {  # HOST-NAMES...
  mkdir -p "$T/redis"
  # With FLEET_REDIS_TMPFS (the test cases), Redis's files on a tmpfs of
  # the case's own mount namespace: with appendfsync always, Redis flushes
  # its append-only file once a turn of its loop, and reads some 85 XADDs
  # of one client a turn, so a disk busy with a shared machine's other work
  # would set how fast a host publishes, which is not what is tested. A kill
  # of Redis loses nothing it wrote either way; only the machine's end
  # would. The bench keeps them on the disk, where a real server has them.
  if [ -n "${FLEET_REDIS_TMPFS:-}" ] && ! mountpoint -q "$T/redis"; then
    mount -t tmpfs -o mode=0755 tmpfs "$T/redis"
  fi
  FLEET_MEMBERS=("$@")
  printf '%s\n' "$@" >"$T/members"
  chmod 644 "$T/members"
  {
    echo "bind 198.18.0.1 127.0.0.1"
    echo "port $REDIS_PORT"
    echo "dir $T/redis"
    echo 'save ""'
    echo "daemonize no"
    grep -v -e '^#' -e '^user HOST ' "$FLEET_REDIS_CONF" | sed 's/ADMIN-PASSWORD/admin-secret/'
    local h
    for h in "$@"; do
      grep '^user HOST ' "$FLEET_REDIS_CONF" | sed "s/PASSWORD-OF-HOST/pw-$h/; s/HOST/$h/g"
    done
  } >"$T/redis/redis.conf"
}
# The scratch directory's tmpfs goes before the directory.
cleanup_extra() { umount -l "$T/redis" 2>/dev/null || true; }
redis_up() { rcli PING 2>/dev/null | grep -q PONG; }
start_redis() {
  redis-server "$T/redis/redis.conf" >>"$T/redis/log" 2>&1 &
  REDIS_PID=$!
  wait_for 10 redis_up || { fail "redis did not start"; cat "$T/redis/log"; return 1; }
}
kill_redis() {  # SIGNAL
  kill "-$1" "$REDIS_PID" 2>/dev/null
  wait "$REDIS_PID" 2>/dev/null
}

# The bridge the hosts hang on; Redis listens on its address.
make_bridge() {
  ip link add br0 type bridge
  ip addr add 198.18.0.1/16 dev br0
  ip link set br0 up
}

declare -A NS SHARE_PID
# A host: network namespace, ADDR (in 198.18.0.0/16), its daemon (ARGS
# added) and, with start_share, its sharing process.
make_host() {  # NAME ADDR DAEMON-ARGS...
  local h=$1 addr=$2
  shift 2
  unshare -n sleep 600 &
  NS[$h]=$!
  # $! is known before unshare has made the namespace.
  wait_for 5 eval '[ "$(readlink /proc/${NS[$h]}/ns/net)" != "$(readlink /proc/self/ns/net)" ]' ||
    { fail "no namespace for $h"; return 1; }
  ip link add "v$h" type veth peer name eth0 netns "${NS[$h]}" || { fail "veth for $h"; return 1; }
  ip link set "v$h" master br0 up
  in_host "$h" ip link set lo up
  in_host "$h" ip addr add "$addr/16" dev eth0
  in_host "$h" ip link set eth0 up
  # Room for a burst of copies in the sharing process's socket queue, as
  # the shipped sysctl.d file gives it.
  in_host "$h" sysctl -q -p "$FLEET_PACKAGING/dropmoat-share.sysctl"
  mkdir -p "$T/$h"
  chown nobody "$T/$h"
  printf 'pw-%s\n' "$h" >"$T/$h/password"
  chown nobody "$T/$h/password"
  chmod 600 "$T/$h/password"
  start_host_daemon "$h" "$@"
}
# NAME's daemon (ARGS added), with its record; make_host starts the first,
# a reboot the next one.
start_host_daemon() {  # NAME DAEMON-ARGS...
  local h=$1
  shift
  rm -f "$T/$h/sock"  # one a killed daemon left
  in_host "$h" "$DAEMON" -B nftset -R "$T/$h/bans.rec" -P "" -S "$T/$h/sock" -F "$T/$h/copies" "$@" \
    2>>"$T/$h/daemon.log" &
  wait_for 5 test -S "$T/$h/sock" || { fail "daemon of $h did not start"; return 1; }
}
# The pid of NAME's daemon: its record's path is on its command line alone.
daemon_pid() { pgrep -f -- "-R $T/$1/bans.rec"; }
# The bytes sent to NAME's daemon that it has not read: the send queue of
# the sharing process's socket to it (each datagram charged with its
# buffer's size until read), 0 without one.
daemon_link_queue() {  # NAME
  in_host "$1" ss -xan | awk -v d=".dropmoatd-$(daemon_pid "$1").sock" '
    $1 == "u_dgr" && $5 == d {inode = $6}
    $1 == "u_dgr" && $2 == "ESTAB" {peer[$8] = $4}
    END {print (inode in peer) ? peer[inode] : 0}'
}
in_host() {  # NAME CMD...
  local h=$1
  shift
  nsenter -t "${NS[$h]}" -n "$@"
}
start_share() {  # NAME [ARGS...]
  local h=$1
  shift
  # nsenter itself, not in_host: $! must be the sharing process (nsenter
  # and setpriv exec it), not a subshell that a kill would leave it behind.
  nsenter -t "${NS[$h]}" -n setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$SHARE" -r 198.18.0.1:$REDIS_PORT -u "$h" -p "$T/$h/password" -H "$h" -M "$T/members" \
    -S "$T/$h/sock" -l "$T/$h/copies" -s "$T/$h/position" "$@" 2>>"$T/$h/share.log" &
  SHARE_PID[$h]=$!
  wait_for 5 test -S "$T/$h/copies" || { fail "share of $h did not start"; return 1; }
}
kill_share() {  # NAME SIGNAL
  kill "-$2" "${SHARE_PID[$1]}" 2>/dev/null
  wait "${SHARE_PID[$1]}" 2>/dev/null
  rm -f "$T/$1/copies"
}
ban_on() {  # NAME ADDR...
  local h=$1
  shift
  "$CLIENT" -S "$T/$h/sock" "$@" || fail "client on $h exited $?"
}

# nft's own listing of a set's elements, one per line (with their timeouts,
# without their counters).
elements() {  # NAME SET
  in_host "$1" nft list set inet dropmoat "$2" | tr -d '\n\t' |
    sed -n 's/.*elements = { \([^}]*\) }.*/\1/p' | sed 's/, /\n/g' |
    sed 's/ counter packets [0-9]* bytes [0-9]*//'
}
addresses() { elements "$1" "$2" | awk '{print $1}' | sort; }
has_element() { elements "$1" "$2" | awk '{print $1}' | grep -qxF -- "$3"; }
count_elements() { [ "$(elements "$1" "$2" | grep -c .)" = "$3" ]; }
blocked_count() {  # NAME ADDR: "blocked ADDR" lines, not "already blocked"
  awk -v a="$2" '$NF == a && $(NF - 1) == "blocked" && $(NF - 2) ~ /]$/' "$T/$1/daemon.log" | wc -l
}
# The entries of every member's stream, or of NAME's.
stream_len() {  # [NAME]
  local h n=0
  for h in "${@:-${FLEET_MEMBERS[@]}}"; do n=$((n + $(rcli XLEN "dropmoat:bans:$h"))); done
  echo "$n"
}
# The addresses of the streams' entries, one per line, each stream in order.
stream_addrs() {
  local h
  for h in "${FLEET_MEMBERS[@]}"; do
    rcli XRANGE "dropmoat:bans:$h" - + | awk 'prev == "addr" {print} {prev = $0}'
  done
}
# The id of the last entry in NAME's stream.
last_id() { rcli XREVRANGE "dropmoat:bans:$1" + - COUNT 1 | head -1; }


# TLS: a CA of the fleet's, a certificate it signs for Redis at ADDR
# (198.18.0.1 by default), and one for each host, its key readable by
# the sharing process alone; in $T/tls. Plus certificates the sharing
# processes must refuse: one signed by another CA, one for another address.
tls_cert() {  # NAME CA SUBJECT-ALT-NAME
  local d=$T/tls
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$d/$1.key" -out "$d/$1.csr" \
    2>/dev/null &&
    openssl x509 -req -in "$d/$1.csr" -CA "$d/$2.crt" -CAkey "$d/$2.key" -CAcreateserial \
      -days 2 -extfile <(printf 'subjectAltName=%s\n' "$3") -out "$d/$1.crt" 2>/dev/null
}
make_tls_files() {  # HOST-NAMES...
  local d=$T/tls h ca
  mkdir -p "$d"
  for ca in ca other-ca; do
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$ca" -keyout "$d/$ca.key" \
      -out "$d/$ca.crt" 2>/dev/null || { fail "openssl: no $ca"; return 1; }
  done
  tls_cert redis ca IP:198.18.0.1,IP:127.0.0.1 &&
    tls_cert redis-other-ca other-ca IP:198.18.0.1,IP:127.0.0.1 &&
    tls_cert redis-other-addr ca IP:198.18.0.99,IP:127.0.0.1 &&
    tls_cert admin ca DNS:admin || { fail "openssl: no certificates"; return 1; }
  for h in "$@"; do
    tls_cert "host-$h" ca "DNS:$h" || { fail "openssl: no certificate for $h"; return 1; }
    chown nobody "$d/host-$h.key"
    chmod 600 "$d/host-$h.key"
  done
  cat "$d/ca.crt" "$d/other-ca.crt" >"$d/both-cas.crt"
}
# Redis on a TLS port alone (the plain one closed), with the certificate
# CERT (redis by default), clients without one of the CA's refused; rcli
# talks TLS from then on. After write_redis_conf and make_tls_files.
use_tls_redis() {  # [CERT]
  local d=$T/tls cert=${1:-redis}
  sed -i -e "s/^port .*/port 0/" -e '/^tls-/d' "$T/redis/redis.conf"
  {
    echo "tls-port $REDIS_PORT"
    echo "tls-cert-file $d/$cert.crt"
    echo "tls-key-file $d/$cert.key"
    echo "tls-ca-cert-file $d/ca.crt"
    echo "tls-auth-clients yes"
  } >>"$T/redis/redis.conf"
  rcli() {
    redis-cli --tls --cacert "$T/tls/both-cas.crt" --cert "$T/tls/admin.crt" --key "$T/tls/admin.key" \
      --no-auth-warning --user admin -h 127.0.0.1 -p "$REDIS_PORT" "$@"
  }
}
# The options that make host NAME's sharing process talk TLS.
tls_args() {  # NAME
  echo -C "$T/tls/ca.crt" -c "$T/tls/host-$1.crt" -K "$T/tls/host-$1.key"
}
