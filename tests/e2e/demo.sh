#!/usr/bin/env bash
# demo.sh BUILD_DIR: bans a peer for real, inside two throw-away network
# namespaces joined by a veth pair, and shows what the ban does to its TCP
# connections. Nothing outside the two namespaces is touched; everything is
# removed at the end, also when the demo is interrupted.
set -euo pipefail

BUILD=$(cd "${1:?usage: tests/e2e/demo.sh BUILD_DIR}" && pwd)
# The daemon as shipped (the image) when it has been built, else the plain
# program; DROPMOAT_DAEMON names another.
if [ -n "${DROPMOAT_DAEMON:-}" ]; then
  DAEMON=$DROPMOAT_DAEMON
elif [ -x "$BUILD/dropmoatd" ] && [ -x "$BUILD/zav" ]; then
  DAEMON=$BUILD/dropmoatd
else
  DAEMON=$BUILD/dropmoatd.elf
fi
CLIENT="$BUILD/dropmoat"

if [ "$(id -u)" -ne 0 ]; then
  echo "demo: needs root for network namespaces and iptables: run it as root (in a root shell, or as sudo ./dev demo)" >&2
  exit 1
fi
for prog in "$DAEMON" "$CLIENT"; do
  [ -x "$prog" ] || { echo "demo: $prog is missing; build first (./dev build)" >&2; exit 1; }
done

SRV=dropmoat-demo-server-$$
PEER=dropmoat-demo-peer-$$
VSRV=dmsrv$$
VPEER=dmpeer$$
SRV_IP=10.77.0.1
PEER_IP=10.77.0.2
PORT=8080
T= PIDFILE=

bold='' plain=''
if [ -t 1 ]; then
  bold=$(tput bold 2>/dev/null || true)
  plain=$(tput sgr0 2>/dev/null || true)
fi
step() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
say() { printf '   %s\n' "$*"; }
run() { printf '   $ %s\n' "$*"; "$@" 2>&1 | sed 's/^/     /'; }

daemon_pid() { cat "$PIDFILE" 2>/dev/null || true; }
# Polls CMD... every 50 ms until it holds, for at most SECONDS: the bound is
# for a daemon that hangs, not a guess at how long a busy machine takes.
wait_for() {  # SECONDS CMD...
  local until=$((SECONDS + $1))
  shift
  while ! "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.05
  done
}
# The detached daemon's parent is pid 1, which may take its time to reap
# it: a process that has ended but is not yet reaped (state Z) counts as
# ended.
running() {  # PID
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

cleanup() {
  # A second interruption must not stop the cleaning up halfway.
  trap - EXIT
  trap '' INT TERM
  local pid
  pid=$(daemon_pid)
  if [ -n "$pid" ] && running "$pid"; then
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq 50); do running "$pid" || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  # Whatever still runs in the two namespaces was started by this demo (a
  # daemon interrupted before it wrote its pid file, a connection attempt).
  local ns
  for ns in "$SRV" "$PEER"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  if [ -n "$T" ]; then rm -rf "$T"; fi
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted, cleaning up"; exit 130' INT TERM

T=$(mktemp -d /tmp/dropmoat-demo.XXXXXX)
SOCK=$T/dropmoat.sock
PIDFILE=$T/dropmoat.pid
LOG=$T/dropmoatd.log
if [ "$DAEMON" = "$BUILD/dropmoatd" ]; then
  # The image's launcher runs it through the command zav when the shell
  # finds one: a directory holding only the loader, first on PATH, so that
  # no loader cache file is written into the user's home directory.
  mkdir "$T/bin"
  ln -s "$BUILD/zav" "$T/bin/zav"
  export PATH="$T/bin:$PATH"
fi

# Tries one TCP connection from the peer to the server and tells what came
# back: a reset (refused), or nothing at all within 3 seconds.
try_connect() {
  local start end rc
  printf '   $ nsenter --net=/run/netns/%s bash -c "exec 3<>/dev/tcp/%s/%s"\n' "$PEER" "$SRV_IP" "$PORT"
  start=$(date +%s.%N)
  set +e
  # In the demo's process group (--foreground), so that an interruption
  # reaches the attempt too instead of waiting for its 3 seconds.
  nsenter --net="/run/netns/$PEER" timeout --foreground 3 bash -c "exec 3<>/dev/tcp/$SRV_IP/$PORT" \
    2>"$T/connect.err"
  rc=$?
  set -e
  end=$(date +%s.%N)
  local took
  took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  if [ "$rc" -eq 124 ]; then
    say "-> no answer at all; gave up after ${took}s (the SYN was dropped)"
  elif grep -q "refused" "$T/connect.err"; then
    say "-> connection refused after ${took}s: the server's kernel answered with a reset"
  else
    say "-> status $rc after ${took}s: $(cat "$T/connect.err")"
  fi
}

step "1. Two network namespaces joined by a veth pair"
# Commands run in them through nsenter, which joins the network namespace
# alone: ip netns exec (and ip -n) also make a mount namespace and mark / a
# slave mount, which fails in a chroot whose root is no mount point.
ip netns add "$SRV"
ip netns add "$PEER"
# Made inside the namespaces: the pair never exists in the host's own.
nsenter --net="/run/netns/$SRV" ip link add "$VSRV" type veth peer name "$VPEER" netns "$PEER"
nsenter --net="/run/netns/$SRV" ip addr add "$SRV_IP/24" dev "$VSRV"
nsenter --net="/run/netns/$PEER" ip addr add "$PEER_IP/24" dev "$VPEER"
for ns in "$SRV" "$PEER"; do nsenter --net="/run/netns/$ns" ip link set lo up; done
nsenter --net="/run/netns/$SRV" ip link set "$VSRV" up
nsenter --net="/run/netns/$PEER" ip link set "$VPEER" up
say "server namespace $SRV has $SRV_IP, peer namespace $PEER has $PEER_IP."
say "Nothing listens on port $PORT of the server."

step "2. dropmoatd starts inside the server namespace, with the real iptables"
if [ "$DAEMON" = "$BUILD/dropmoatd" ]; then
  say "the shipped image; its launcher runs it through the loader zav found on PATH"
fi
run nsenter --net="/run/netns/$SRV" "$DAEMON" -d -L "$LOG" -P "$PIDFILE" -S "$SOCK"
# Ready once the socket exists and SIGHUP, SIGINT and SIGTERM are caught.
ready() {
  local pid cgt
  pid=$(daemon_pid)
  [ -S "$SOCK" ] && [ -n "$pid" ] || return 1
  cgt=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
  [ -n "$cgt" ] && [ $((0x$cgt & 0x4003)) -eq $((0x4003)) ]
}
# Ready, or known never to be: its pid file names a process that has ended.
ready_or_gone() {
  local pid
  ready && return 0
  pid=$(daemon_pid)
  [ -n "$pid" ] && ! running "$pid"
}
wait_for 60 ready_or_gone || true
ready || { echo "demo: dropmoatd did not get ready" >&2; cat "$LOG" >&2; exit 1; }
say "running in the background as process $(daemon_pid); socket $SOCK"
say "the server's raw table before any ban:"
run nsenter --net="/run/netns/$SRV" iptables -t raw -S

step "3. The peer connects to the server: the kernel resets the connection"
try_connect

step "4. Ban the peer with the client"
run "$CLIENT" -S "$SOCK" "$PEER_IP"
say "(the daemon never answers; its log and the firewall say what it did)"
# The rule is there once iptables has run, unless the ban failed.
banned_or_failed() {
  nsenter --net="/run/netns/$SRV" iptables -t raw -S PREROUTING | grep -q -- "-s $PEER_IP/32" ||
    grep -q "ban of $PEER_IP failed" "$LOG"
}
wait_for 60 banned_or_failed || true
say "the server's raw table now:"
run nsenter --net="/run/netns/$SRV" iptables -t raw -S

step "5. The same connection again: silence, since the SYN is dropped in raw PREROUTING"
try_connect

step "6. Asking again changes nothing; the server's own address is refused"
run "$CLIENT" -S "$SOCK" "$PEER_IP" "$SRV_IP" 127.0.0.1
sleep 0.2

step "7. Stop dropmoatd with SIGINT: it removes its socket and pid file"
pid=$(daemon_pid)
run kill -INT "$pid"
for _ in $(seq 100); do running "$pid" || break; sleep 0.05; done
if running "$pid"; then say "still running?"; else say "process $pid has ended"; fi
[ -e "$SOCK" ] || say "socket file gone"
[ -e "$PIDFILE" ] || say "pid file gone"

step "8. The daemon's log"
sed 's/^/     /' "$LOG"

step "9. Removing the namespaces (and the rule with them)"
cleanup
say "done."
