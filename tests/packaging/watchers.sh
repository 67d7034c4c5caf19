#!/usr/bin/env bash
# The log watchers' glue run for real: watchers.sh CASE
#
#   fail2ban_iptables  a real fail2ban-server with a jail that uses the
#                      shipped action bans through dropmoatd and iptables;
#                      fail2ban's unban lifts the rules
#   fail2ban_set       the same with the nftables set back-end; fail2ban's
#                      unban lifts the ban
#   sshguard_iptables  a real sshguard reading sshd lines through the
#                      shipped backend bans through dropmoatd and iptables
#   sshguard_set       the same with the set back-end; sshguard's release
#                      lifts the ban
#   backend_lines_set  sshguard's commands written to the backend by hand:
#                      blocks, a block of a prefix, releases, flushonexit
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
# shellcheck source=../lib/e2e_lib.sh
. "$(dirname "$0")/../lib/e2e_lib.sh"
DAEMON=${DROPMOAT_DAEMON:?}
CLIENT=${DROPMOAT_CLIENT:?}
SOURCE=${DROPMOAT_SOURCE:?}

case $case_name in
  fail2ban_*) watcher=fail2ban-server ;;
  sshguard_*) watcher=sshguard ;;
  readme_web) watcher=python3 ;;
  backend_lines_set) watcher=sh ;;
  *) echo "FAIL: no case $case_name"; exit 1 ;;
esac

if [ -z "${DROPMOAT_WATCHERS_INSIDE:-}" ]; then
  need_root "network and mount namespaces"
  command -v "$watcher" >/dev/null || skip "$watcher is not installed (./dev installs it)"
  need_namespaces
  case $case_name in
    *_set)
      # Lifting a ban needs the client's unban and the daemon's set
      # back-end; until both exist the case says so.
      if ! "$CLIENT" -h 2>&1 | grep -q unban; then
        skip "dropmoat has no unban command yet (needs the nftables set back-end)"
      fi
      ;;
  esac
  enter_namespaces DROPMOAT_WATCHERS_INSIDE "$0" "$@"
fi

make_scratch watchers
DAEMON_LOG=$T/daemon.log

# The back-end of the case: iptables rules, or elements of the set
# back-end's sets, each read with the kernel's own tools.
backend=${case_name##*_}
banned() {  # ADDR
  if [ "$backend" = set ]; then
    local set=banned4
    case $1 in *:*) set=banned6 ;; esac
    case $1 in */*) set=${set}net ;; esac
    # nft wraps long lists: one line, each run of blanks one space.
    nft list set inet dropmoat $set 2>/dev/null | tr -s ' \n\t' ' ' | grep -qE "(\{|,) $1( |,|\$)"
    return
  fi
  case $1 in
    *:*) ip6tables -t raw -S PREROUTING | grep -qx -- "-A PREROUTING -s $1/128 -j DROP" ;;
    *) iptables -t raw -S PREROUTING | grep -qx -- "-A PREROUTING -s $1/32 -j DROP" ;;
  esac
}
not_banned() { ! banned "$1"; }
bans() {
  if [ "$backend" = set ]; then
    nft list table inet dropmoat 2>&1 | tr -s ' \n\t' ' '
  else
    { iptables -t raw -S PREROUTING; ip6tables -t raw -S PREROUTING; } | tr '\n' ' '
  fi
}
daemon_options() {
  [ "$backend" = set ] && echo "-B nftset -R $T/bans.rec"
}

# A failed password line as sshd writes it to the auth log, now.
failure_line() {  # ADDR PID
  echo "$(date '+%b %e %H:%M:%S') gate sshd[$2]: Failed password for root from $1 port 40022 ssh2"
}

attackers="198.51.100.7 2001:db8::7"
bystanders="198.51.100.8 2001:db8::8"

# Each attacker's failures, with the bystanders' (one fewer than it takes)
# among them: the watcher reads the lines in order, so once the last
# attacker is banned, the bystanders' lines have been counted and must have
# banned nothing.
write_failures() {  # COUNT
  local i a
  for ((i = 1; i <= $1; i++)); do
    for a in $attackers; do failure_line "$a" $((100 + i)) >>"$T/auth.log"; done
    [ "$i" = "$1" ] && break
    for a in $bystanders; do failure_line "$a" $((200 + i)) >>"$T/auth.log"; done
  done
}

check_banned() {  # WHO
  local a
  for a in $attackers; do
    if ! wait_for 15 banned "$a"; then
      fail "$1 did not get $a banned; bans: $(bans)"
      return 1
    fi
    # The daemon logs a ban once the firewall holds it: the line may
    # follow the rule or element seen here by a moment.
    wait_for 5 grep -q "blocked $a\$" "$T/daemon.log" || fail "daemon log lacks 'blocked $a'"
  done
  for a in $bystanders; do
    not_banned "$a" || fail "$a was banned after fewer failures than the threshold"
    grep -q " $a\$" "$T/daemon.log" && fail "the daemon was asked about $a: $(cat "$T/daemon.log")"
  done
  return 0
}

check_lifted() {  # WHO
  local a
  for a in $attackers; do
    wait_for 15 not_banned "$a" || fail "$1 did not get the ban of $a lifted; bans: $(bans)"
  done
}

fail2ban_case() {  # BANTIME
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
bantime = $1
action = dropmoat[dropmoat="$CLIENT", socket="$T/sock"]
CONF
  # fail2ban takes the time stamp off a line before it matches the rest.
  # Whatever fail2ban reads from its own directory is the case's.
  mount --bind "$conf" /etc/fail2ban || { fail "cannot cover /etc/fail2ban"; return 1; }
  : >"$T/auth.log"
  # shellcheck disable=SC2046
  start_daemon $(daemon_options) || return 1
  if ! fail2ban-server -b -x -c /etc/fail2ban -s "$T/fail2ban.sock" -p "$T/fail2ban.pid" \
      >"$T/fail2ban.out" 2>&1; then
    fail "fail2ban-server did not start: $(cat "$T/fail2ban.out" "$T/fail2ban.log" 2>/dev/null)"
    return 1
  fi
  if ! wait_for 15 grep -q "Jail 'gate' started" "$T/fail2ban.log"; then
    fail "the jail did not start: $(cat "$T/fail2ban.log")"
    return 1
  fi
  write_failures 3
  check_banned fail2ban || { cat "$T/fail2ban.log"; return 1; }
  local a
  for a in $attackers; do
    grep -q "\[gate\] Ban $a\$" "$T/fail2ban.log" || fail "fail2ban log lacks its Ban line for $a"
  done
}

fail2ban_unbanned() {  # ADDR: has fail2ban said so?
  grep -q "\[gate\] Unban $1\$" "$T/fail2ban.log"
}

case_fail2ban_iptables() {
  fail2ban_case 600 || return
  local a
  for a in $attackers; do
    fail2ban-client -s "$T/fail2ban.sock" set gate unbanip "$a" >/dev/null
    wait_for 15 fail2ban_unbanned "$a" || fail "fail2ban did not unban $a: $(cat "$T/fail2ban.log")"
  done
  # The client's unban lifts the iptables and ip6tables rules too: the
  # action succeeds, and no rule is left.
  check_lifted fail2ban
  grep -q ERROR "$T/fail2ban.log" && fail "fail2ban logged errors: $(grep ERROR "$T/fail2ban.log")"
  return 0
}

# The bantime runs out (3 seconds): fail2ban's own unban lifts the bans.
case_fail2ban_set() {
  fail2ban_case 3 || return
  local a
  for a in $attackers; do
    wait_for 15 fail2ban_unbanned "$a" || fail "fail2ban did not unban $a: $(cat "$T/fail2ban.log")"
  done
  check_lifted fail2ban
  grep -q ERROR "$T/fail2ban.log" && fail "fail2ban logged errors: $(grep ERROR "$T/fail2ban.log")"
  return 0
}

sshguard_case() {  # BLOCK_TIME
  local conf=$T/sshguard
  mkdir -p "$conf"
  cat >"$conf/sshguard.conf" <<CONF
BACKEND=$SOURCE/packaging/sshguard/sshg-fw-dropmoat
FILES=$T/auth.log
THRESHOLD=30
BLOCK_TIME=$1
export DROPMOAT_CLIENT="$CLIENT"
export DROPMOAT_SOCKET="$T/sock"
CONF
  # sshguard reads its settings from /etc/sshguard/sshguard.conf, always.
  mount --bind "$conf" /etc/sshguard || { fail "cannot cover /etc/sshguard"; return 1; }
  : >"$T/auth.log"
  # shellcheck disable=SC2046
  start_daemon $(daemon_options) || return 1
  sshguard >"$T/sshguard.out" 2>&1 &
  # It follows the file from its end: write once its reader has it open.
  if ! wait_for 15 reader_has_log; then
    fail "sshguard did not open $T/auth.log: $(cat "$T/sshguard.out")"
    return 1
  fi
  # sshd's failed password scores 10; sshguard blocks at 30.
  write_failures 3
  check_banned sshguard || { cat "$T/sshguard.out"; return 1; }
}

reader_has_log() {
  local fd
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$T/auth.log" ] && return 0
  done
  return 1
}

case_sshguard_iptables() {
  sshguard_case 120
}

case_sshguard_set() {
  sshguard_case 1 || return
  check_lifted sshguard
}

backend_lines() {  # LINES: runs the backend on them; its status
  printf '%s\n' "$@" | backend_run
}
backend_run() {  # the backend on its standard input; its status
  DROPMOAT_CLIENT=$CLIENT DROPMOAT_SOCKET=$T/sock \
    sh "$SOURCE/packaging/sshguard/sshg-fw-dropmoat" >"$T/backend.out" 2>"$T/backend.err"
}

case_backend_lines_set() {
  start_daemon -B nftset -R "$T/bans.rec" || return 1
  backend_lines "block 198.51.100.7 4 32" "block 203.0.113.0 4 24" "block 2001:db8::7 6 128" \
    "block 2001:db8:1:: 6 64" "block 198.51.100.8 4 33" ||
    fail "blocks: status $?: $(cat "$T/backend.err")"
  wait_for 15 banned 198.51.100.7 || fail "block 198.51.100.7 banned nothing"
  wait_for 15 banned 2001:db8::7 || fail "block 2001:db8::7 banned nothing"
  # Shorter prefixes are networks, banned whole.
  wait_for 15 banned 203.0.113.0/24 || fail "block 203.0.113.0 4 24 banned nothing"
  wait_for 15 banned 2001:db8:1::/64 || fail "block 2001:db8:1:: 6 64 banned nothing"
  grep -q '"4 33" is no address type and prefix length' "$T/backend.err" ||
    fail "a /33 block was refused without a word: $(cat "$T/backend.err")"
  backend_lines "release 203.0.113.0 4 24" || fail "release of the /24: status $?: $(cat "$T/backend.err")"
  not_banned 203.0.113.0/24 || fail "release left 203.0.113.0/24 banned"
  # Released: the ban is lifted; one never made (or expired) is released
  # too, with the client's word for it.
  backend_lines "release 198.51.100.7 4 32" "release 198.51.100.9 4 32" ||
    fail "releases: status $?: $(cat "$T/backend.err")"
  not_banned 198.51.100.7 || fail "release left 198.51.100.7 banned"
  [ "$(cat "$T/backend.err")" = "dropmoat: 198.51.100.9 was not banned" ] ||
    fail "releases said: $(cat "$T/backend.err")"
  # flushonexit lifts at the end what this run banned, and nothing else.
  # The daemon bans after the block line has been read, so the flush waits
  # for the ban (else it may come first and find nothing to lift).
  { echo "block 198.51.100.10 4 32"; wait_for 15 banned 198.51.100.10; echo flushonexit; } |
    backend_run || fail "flushonexit: status $?"
  not_banned 198.51.100.10 || fail "flushonexit left 198.51.100.10 banned"
  banned 2001:db8::7 || fail "a flush lifted a ban of an earlier run"
  backend_lines "bogus 1.2.3.4 4 32"
  local status=$?
  [ $status = 65 ] || fail "an unknown command: status $status, not 65"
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

case_readme_web() {
  # The examples name the unit's socket: a private /run holds it.
  mount -t tmpfs tmpfs /run
  DAEMON_SOCK=/run/dropmoat.sock
  start_daemon || return 1
  readme_block "A web application bans" python >"$T/ban.py"
  readme_block "From a shell script" sh >"$T/ban.sh"
  [ -s "$T/ban.py" ] && [ -s "$T/ban.sh" ] || { fail "README lacks the examples"; return 1; }
  python3 "$T/ban.py" || fail "the README's Python example failed"
  REMOTE_ADDR=198.51.100.7 PATH=$(dirname "$CLIENT"):$PATH sh "$T/ban.sh" ||
    fail "the README's shell example failed"
  local a
  for a in 203.0.113.9 198.51.100.7; do
    wait_for 15 banned $a || fail "no rule for $a after the README's examples"
  done
}

run_case "$case_name" "$T/daemon.log"
