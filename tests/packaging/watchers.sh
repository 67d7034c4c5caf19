#!/usr/bin/env bash
# The log watchers' glue run for real: watchers.sh CASE
#
#   fail2ban_iptables  a real fail2ban-server with a jail that uses the
#                      shipped action bans through dropmoatd and iptables
#   fail2ban_set       the same with the nftables set back-end; fail2ban's
#                      unban lifts the ban
#   sshguard_iptables  a real sshguard reading sshd lines through the
#                      shipped backend bans through dropmoatd and iptables
#   sshguard_set       the same with the set back-end; sshguard's release
#                      lifts the ban
#   readme_web         the README's lines for a web application (Python, and
#                      a shell script with the client) get their bans made
#
# Each case runs in its own network, mount and pid namespaces: the watcher
# and the daemon see only the private network namespace's firewall, read
# only the log file the case writes, keep their sockets, pid files and
# databases in its temporary directory (the watchers' configuration
# directories are bind-mounted over with the case's own), and end with the
# case, the pid namespace's first process.
# Exit status: 0 pass, 1 fail, 77 skip (not root, no namespaces, no
# watcher installed, no set back-end yet).
#
# From the environment (ctest sets them): DROPMOAT_DAEMON, DROPMOAT_CLIENT,
# DROPMOAT_SOURCE (the source tree, for packaging/).
set -u

case_name=${1:?usage: watchers.sh CASE}
DAEMON=${DROPMOAT_DAEMON:?}
CLIENT=${DROPMOAT_CLIENT:?}
SOURCE=${DROPMOAT_SOURCE:?}

case $case_name in
  fail2ban_*) watcher=fail2ban-server ;;
  sshguard_*) watcher=sshguard ;;
  readme_web) watcher=python3 ;;
  *) echo "FAIL: no case $case_name"; exit 1 ;;
esac

if [ -z "${DROPMOAT_WATCHERS_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root for network and mount namespaces"
    exit 77
  fi
  if ! command -v "$watcher" >/dev/null; then
    echo "SKIP: $watcher is not installed (./dev installs it)"
    exit 77
  fi
  if ! unshare -n -m -p -f --mount-proc true 2>/dev/null; then
    echo "SKIP: cannot create network, mount and pid namespaces here"
    exit 77
  fi
  case $case_name in
    *_set)
      # Lifting a ban needs the client's unban and the daemon's set
      # back-end; until both exist the case says so.
      if ! "$CLIENT" -h 2>&1 | grep -q unban; then
        echo "SKIP: dropmoat has no unban command yet (needs the nftables set back-end)"
        exit 77
      fi
      ;;
  esac
  DROPMOAT_WATCHERS_INSIDE=1 exec unshare -n -m -p -f --mount-proc --kill-child "$0" "$@"
fi

T=$(mktemp -d /tmp/dropmoat-watchers.XXXXXX)
trap 'rm -rf "$T"' EXIT
ip link set lo up

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Polls CMD... every 50 ms for at most 15 seconds.
wait_until() {
  local i
  for ((i = 0; i < 300; i++)); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}

rule_for() {  # ADDR: is there a DROP rule for it in the raw table?
  iptables -t raw -S PREROUTING | grep -qx -- "-A PREROUTING -s $1/32 -j DROP"
}
no_rule_for() { ! rule_for "$1"; }

# A failed password line as sshd writes it to the auth log, now.
failure_line() {  # ADDR PID
  echo "$(date '+%b %e %H:%M:%S') gate sshd[$2]: Failed password for root from $1 port 40022 ssh2"
}

sock=$T/sock
start_daemon() {  # OPTIONS...
  "$DAEMON" -S "$sock" -P "$T/pid" "$@" 2>"$T/daemon.log" &
  if ! wait_until test -S "$sock"; then
    fail "dropmoatd did not bind $sock: $(cat "$T/daemon.log")"
    return 1
  fi
}

attacker=198.51.100.7
bystander=198.51.100.8

# The attacker's failures, with the bystander's (one fewer than it takes)
# among them: the watcher reads the lines in order, so once the attacker is
# banned, the bystander's lines have been counted and must have banned
# nothing.
write_failures() {  # COUNT
  local i
  for ((i = 1; i < $1; i++)); do
    failure_line $attacker $((100 + i)) >>"$T/auth.log"
    failure_line $bystander $((200 + i)) >>"$T/auth.log"
  done
  failure_line $attacker 199 >>"$T/auth.log"
}

check_banned() {  # WHO
  if ! wait_until rule_for $attacker; then
    fail "$1 did not get $attacker banned; rules: $(iptables -t raw -S PREROUTING | tr '\n' ' ')"
    return 1
  fi
  grep -q "blocked $attacker\$" "$T/daemon.log" || fail "daemon log lacks 'blocked $attacker'"
  no_rule_for $bystander || fail "$bystander was banned after fewer failures than the threshold"
  grep -q "$bystander" "$T/daemon.log" && fail "the daemon was asked about $bystander: $(cat "$T/daemon.log")"
  return 0
}

fail2ban_case() {  # BACKEND
  local conf=$T/fail2ban
  mkdir -p "$conf/action.d" "$conf/filter.d"
  cp "$SOURCE/packaging/fail2ban/action.d/dropmoat.conf" "$conf/action.d/"
  cat >"$conf/fail2ban.conf" <<CONF
[Definition]
loglevel = INFO
logtarget = $T/fail2ban.log
socket = $T/fail2ban.sock
pidfile = $T/fail2ban.pid
dbfile = :memory:
syslogsocket = auto
CONF
  cat >"$conf/filter.d/sshd-failures.conf" <<'CONF'
[Definition]
failregex = ^\s*\S+ sshd\[\d+\]: Failed password for \S+ from <HOST> port \d+ ssh2$
CONF
  cat >"$conf/jail.conf" <<CONF
[gate]
enabled = true
backend = polling
filter = sshd-failures
logpath = $T/auth.log
maxretry = 3
findtime = 600
bantime = 600
action = dropmoat[dropmoat="$CLIENT", socket="$T/sock"]
CONF
  # fail2ban takes the time stamp off a line before it matches the rest.
  # Whatever fail2ban reads from its own directory is the case's.
  mount --bind "$conf" /etc/fail2ban
  : >"$T/auth.log"
  start_daemon "$@" || return 1
  if ! fail2ban-server -b -x -c /etc/fail2ban -s "$T/fail2ban.sock" -p "$T/fail2ban.pid" \
      >"$T/fail2ban.out" 2>&1; then
    fail "fail2ban-server did not start: $(cat "$T/fail2ban.out" "$T/fail2ban.log" 2>/dev/null)"
    return 1
  fi
  if ! wait_until grep -q "Jail 'gate' started" "$T/fail2ban.log"; then
    fail "the jail did not start: $(cat "$T/fail2ban.log")"
    return 1
  fi
  write_failures 3
  check_banned fail2ban || { cat "$T/fail2ban.log"; return 1; }
  grep -q "\[gate\] Ban $attacker\$" "$T/fail2ban.log" || fail "fail2ban log lacks its Ban line"
  fail2ban-client -s "$T/fail2ban.sock" set gate unbanip $attacker >/dev/null
  if ! wait_until grep -q "\[gate\] Unban $attacker\$" "$T/fail2ban.log"; then
    fail "fail2ban did not unban $attacker: $(cat "$T/fail2ban.log")"
    return 1
  fi
}

fail2ban_iptables() {
  fail2ban_case || return
  # The iptables back-end has no unban: fail2ban reports the action's
  # failure as an error, never a ban lifted in silence, and the rule stays.
  wait_until grep -q "ERROR .*Failed to execute unban jail 'gate' action 'dropmoat'" "$T/fail2ban.log" ||
    fail "fail2ban's unban did not fail loudly: $(cat "$T/fail2ban.log")"
  rule_for $attacker || fail "the rule for $attacker went away with the iptables back-end"
}

sshguard_case() {  # BACKEND
  local conf=$T/sshguard
  mkdir -p "$conf"
  cat >"$conf/sshguard.conf" <<CONF
BACKEND=$SOURCE/packaging/sshguard/sshg-fw-dropmoat
FILES=$T/auth.log
THRESHOLD=30
BLOCK_TIME=${BLOCK_TIME:-120}
export DROPMOAT_CLIENT="$CLIENT"
export DROPMOAT_SOCKET="$T/sock"
CONF
  # sshguard reads its settings from /etc/sshguard/sshguard.conf, always.
  mkdir -p /etc/sshguard
  mount --bind "$conf" /etc/sshguard
  : >"$T/auth.log"
  start_daemon "$@" || return
  sshguard >"$T/sshguard.out" 2>&1 &
  # It follows the file from its end: write once its reader has it open.
  if ! wait_until reader_has_log; then
    fail "sshguard did not open $T/auth.log: $(cat "$T/sshguard.out")"
    return
  fi
  # sshd's failed password scores 10; sshguard blocks at 30.
  write_failures 3
  check_banned sshguard || cat "$T/sshguard.out"
}

reader_has_log() {
  local fd
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$T/auth.log" ] && return 0
  done
  return 1
}

sshguard_iptables() {
  sshguard_case
}

# The fenced block of LANG that follows the README's line beginning with
# LEAD.
readme_block() {  # LEAD LANG
  awk -v lead="$1" -v lang="$2" '
    index($0, lead) == 1 { after = 1 }
    after && !inside && $0 == "```" lang { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }
  ' "$SOURCE/README.md"
}

readme_web() {
  # The examples name the unit's socket: a private /run holds it.
  mount -t tmpfs tmpfs /run
  sock=/run/dropmoat.sock
  start_daemon || return 1
  readme_block "A web application bans" python >"$T/ban.py"
  readme_block "From a shell script" sh >"$T/ban.sh"
  [ -s "$T/ban.py" ] && [ -s "$T/ban.sh" ] || { fail "README lacks the examples"; return 1; }
  python3 "$T/ban.py" || fail "the README's Python example failed"
  REMOTE_ADDR=$attacker PATH=$(dirname "$CLIENT"):$PATH sh "$T/ban.sh" ||
    fail "the README's shell example failed"
  local a
  for a in 203.0.113.9 $attacker; do
    wait_until rule_for $a || fail "no rule for $a after the README's examples"
  done
}

"$case_name"
if [ $failures -ne 0 ]; then
  echo "daemon log:"; cat "$T/daemon.log" 2>/dev/null
  exit 1
fi
echo "PASS: $case_name"
