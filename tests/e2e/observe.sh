#!/usr/bin/env bash
# End-to-end cases of what an administrator watches: observe.sh CASE
#
# Each case runs the real daemon inside namespaces of its own, as e2e.sh
# does: the journal's lines, the line of a ban lifted by hand. Exit status:
# 0 pass, 1 fail, 77 skip.
set -u

case_name=${1:?usage: observe.sh CASE}
# shellcheck source=../lib/e2e_lib.sh
. "$(dirname "$0")/../lib/e2e_lib.sh"

if [ -z "${DROPMOAT_E2E_INSIDE:-}" ]; then
  need_root "network and mount namespaces"
  need_namespaces
  enter_namespaces DROPMOAT_E2E_INSIDE setsid "$0" "$@"
fi

DAEMON=${DROPMOAT_DAEMON:?}
CLIENT=${DROPMOAT_CLIENT:?}
SEND=${DROPMOAT_SEND:?}
need_programs "$DAEMON" "$CLIENT" "$SEND"
make_scratch observe

# --- the journal -------------------------------------------------------------

JOURNALD=/lib/systemd/systemd-journald
# A journald of the case's own: its sockets and files on tmpfs mounts that
# only the case's mount namespace sees, its settings keep the kernel's
# messages out and the journal in /run.
start_journald() {
  [ -x "$JOURNALD" ] && command -v journalctl >/dev/null && command -v systemd-cat >/dev/null ||
    skip "no systemd-journald, journalctl or systemd-cat"
  mkdir -p /run/systemd /run/log && mount -t tmpfs tmpfs /run/systemd && mount -t tmpfs tmpfs /run/log ||
    { fail "tmpfs for the journal"; return 1; }
  mkdir -p /run/systemd/journal
  printf '[Journal]\nStorage=volatile\nReadKMSG=no\nRateLimitBurst=0\n' >"$T/journald.conf"
  if [ -e /etc/systemd/journald.conf ]; then
    mount --bind "$T/journald.conf" /etc/systemd/journald.conf || { fail "journald.conf"; return 1; }
  fi
  "$JOURNALD" >"$T/journald.out" 2>&1 &
  JOURNALD_PID=$!
  wait_for 5 test -S /run/systemd/journal/stdout || { fail "journald did not start"; return 1; }
}
journal() {  # JOURNALCTL-ARGS...
  journalctl -D /run/log/journal --no-pager -o cat -t dropmoatd-e2e "$@" 2>/dev/null
}

# The daemon as a service with its standard error on the journal: the
# stream systemd-cat makes, named in JOURNAL_STREAM as the service manager
# names it. Errors are errors to journalctl -p err, decisions are not.
case_journal() {
  need_iptables
  start_journald || return
  systemd-cat -t dropmoatd-e2e sh -c \
    'JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec "$@"' sh \
    "$DAEMON" -P "$T/pid" -S "$T/sock" -C nosuchchain -U &
  PID=$!
  wait_for 5 test -S "$T/sock" || { fail "daemon did not start"; return; }
  ban 198.18.0.1 127.0.0.1
  wait_for 5 eval 'journal | grep -q "ban of 198.18.0.1 failed"' || fail "no failure in the journal"
  wait_for 5 eval 'journal | grep -q "won.t block 127.0.0.1"' || fail "no refusal in the journal"
  journal -p err >"$T/err"
  journal -p info >"$T/all"
  grep -q "] error: ban of 198.18.0.1 failed: iptables exited with status" "$T/err" || fail "-p err lacks the failed ban"
  if grep -q "won't block\|started: back-end" "$T/err"; then fail "-p err shows a decision line"; fi
  grep -q "] dropmoatd .* started: back-end iptables (chain nosuchchain), socket $T/sock (mode 0777), senders logged$" "$T/all" ||
    fail "no start line"
  # The prefix is the journal's: it takes it off, the text stays as it was.
  if grep -q '^<[0-9]>' "$T/all"; then fail "a priority prefix reached the text"; fi
  expect_eq "priority of the refusal" 6 "$(journalctl -D /run/log/journal -t dropmoatd-e2e -o export | awk -F= '/^PRIORITY=/ {p=$2} /^MESSAGE=.*won.t block/ {print p}')"
  kill -INT "$PID"
  wait_status "$PID"
  kill "$JOURNALD_PID"
}

# Elsewhere nothing changes: JOURNAL_STREAM naming another file leaves the
# log file's lines as they were.
case_journal_elsewhere() {
  need_iptables
  : >"$T/other"
  JOURNAL_STREAM=$(stat -c %d:%i "$T/other") start_daemon -C nosuchchain || return
  ban 198.18.0.1
  wait_for 5 has_line "$T/log" "] error: ban of 198.18.0.1 failed" || fail "no failure line"
  if grep -q '^<' "$T/log"; then fail "a prefix in the log file"; fi
  stop_daemon
  # Named as the log file itself, the file is taken for the journal.
  : >"$T/log2"
  JOURNAL_STREAM=$(stat -c %d:%i "$T/log2") DAEMON_LOG="$T/log2" start_daemon -C nosuchchain || return
  ban 198.18.0.2
  wait_for 5 has_line "$T/log2" "] error: ban of 198.18.0.2 failed" || fail "no failure line"
  grep -q '^<3>.*] error: ban of 198.18.0.2 failed' "$T/log2" || fail "no <3> on the error"
  grep -q '^<6>.*] dropmoatd .* started: ' "$T/log2" || fail "no <6> on the start line"
  stop_daemon
}

# The empty datagram, which ends the daemon, names who sent it under -U.
case_empty_datagram_sender() {
  start_daemon -U || return
  "$SEND" "$T/sock" 0 || fail "send_dgram failed"
  wait_status "$PID"
  expect_eq "status" 6 "$STATUS"
  grep -q "] error: impossible eof from uid 0 pid [0-9]*$" "$T/log" || fail "no sender on the eof line"
}

# A ban lifted by another program is one line with who lifted it, as the
# kernel's notification names it; a flush of many is a few lines.
case_unban_line() {
  need_nft
  start_daemon -B nftset -R "$T/bans.rec" -m "$T/d.prom" || return
  ban 198.18.0.1 2001:db8::1 198.18.0.2
  wait_for 5 has_line "$T/log" "] blocked 198.18.0.2" || fail "no blocked line"
  "$CLIENT" unban 198.18.0.1 2001:db8::1 >/dev/null || fail "unban failed"
  wait_for 5 has_line "$T/log" "] ban of 2001:db8::1 lifted" || fail "no lifted line"
  grep -q "] ban of 198.18.0.1 lifted (by pid [0-9]*, dropmoat)$" "$T/log" || fail "no lifted line for 198.18.0.1 with its pid"
  grep -q "] ban of 2001:db8::1 lifted (by pid [0-9]*, dropmoat)$" "$T/log" || fail "no lifted line for 2001:db8::1 with its pid"
  nft delete element inet dropmoat banned4 '{ 198.18.0.2 }' || fail "nft delete element"
  wait_for 5 has_line "$T/log" "] ban of 198.18.0.2 lifted (by pid" || fail "no lifted line for nft's delete"
  grep -q "] ban of 198.18.0.2 lifted (by pid [0-9]*, nft)$" "$T/log" || fail "nft not named"
  local i
  for ((i = 1; i <= 40; i++)); do echo "198.18.1.$i"; done | "$CLIENT" -S "$T/sock" import - >/dev/null 2>&1 ||
    for ((i = 1; i <= 40; i++)); do ban "198.18.1.$i"; done
  wait_for 5 eval '[ "$(line_count "$T/log" "] blocked 198.18.1.")" = 40 ]' || fail "not every ban of 40"
  nft flush set inet dropmoat banned4 || fail "nft flush set"
  wait_for 5 has_line "$T/log" "more bans lifted" || fail "no count of the rest"
  expect_eq "lines of the flush" 16 "$(line_count "$T/log" "] ban of 198.18.1.")"
  grep -q "] 24 more bans lifted (by pid [0-9]*, nft)$" "$T/log" || fail "wrong count of the rest"
  # Its own ban again: a lifted ban is banned anew, not "already blocked".
  ban 198.18.0.1
  wait_for 5 eval '[ "$(line_count "$T/log" "] blocked 198.18.0.1")" = 2 ]' || fail "not banned again"
  # The metrics file's bans in force follow, between two counts of the
  # set (the first at start, when it was empty), the adds and the lifts.
  metric() { awk -v s="$1" '$1 == s { print $2 }' "$T/d.prom" 2>/dev/null; }
  wait_for 12 eval '[ "$(metric dropmoat_bans_lifted_total)" = 43 ]' || fail "lifted: [$(metric dropmoat_bans_lifted_total)]"
  expect_eq "IPv4 bans in force" 1 "$(metric 'dropmoat_bans{family="ipv4"}')"
  expect_eq "IPv6 bans in force" 0 "$(metric 'dropmoat_bans{family="ipv6"}')"
  # At stop, the kernel's count: an element added by hand is in it.
  nft add element inet dropmoat banned6 '{ 2001:db8::99 }' || fail "nft add element"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
  expect_eq "IPv6 bans at stop" 1 "$(metric 'dropmoat_bans{family="ipv6"}')"
  expect_eq "IPv4 bans at stop" 1 "$(metric 'dropmoat_bans{family="ipv4"}')"
}

# --- dropmoat top ------------------------------------------------------------

# In a real terminal (a tmux pane): the figures of a running burst, read
# from the metrics file, and the terminal given back as it was on q and on
# Ctrl-C; piped, one plain snapshot.
case_top() {
  need_nft
  command -v tmux >/dev/null || skip "no tmux"
  start_daemon -B nftset -R "$T/bans.rec" -m "$T/d.prom" || return
  # A burst of new bans, 50 a request for ~20 s at most, until told to stop.
  (
    for ((i = 0; i < 400; i++)); do
      [ -e "$T/stop-burst" ] && break
      args=()
      for ((j = 0; j < 50; j++)); do args+=("10.$((i / 200)).$((i % 200)).$j"); done
      "$CLIENT" -S "$T/sock" "${args[@]}" || break
      sleep 0.05
    done
  ) &
  local feeder=$! key
  tmx() { tmux -S "$T/tmux.sock" "$@"; }
  for key in q C-c; do
    rm -f "$T/status" "$T/before" "$T/after"
    cat >"$T/run.sh" <<RUN
stty -g >"$T/before"
echo "before top"
"$CLIENT" top -m "$T/d.prom" -M "$T/none.prom"
echo \$? >"$T/status"
stty -g >"$T/after"
echo "after top"
sleep 60
RUN
    tmx -f /dev/null new-session -d -x 100 -y 30 "bash --norc --noprofile $T/run.sh" || { fail "tmux"; break; }
    # Two writes of the file (5 s apart) give rates.
    if ! wait_for 20 eval 'tmx capture-pane -p >"$T/screen"; grep -qE "^  bans/s +[1-9][0-9]*\.[0-9]$" "$T/screen"'; then
      fail "($key) no rate of bans on the screen"; cat "$T/screen"
    fi
    grep -qE "^  bans in force \(IPv4 \+ IPv6\) +[1-9][0-9]* \([1-9][0-9]* \+ 0\)$" "$T/screen" || fail "($key) no bans in force"
    grep -q "^dropmoat-share: no metrics file" "$T/screen" || fail "($key) no line for the missing share file"
    expect_eq "($key) alternate screen while it runs" 1 "$(tmx display -p '#{alternate_on}')"
    tmx send-keys "$key"
    wait_for 5 test -s "$T/after" || { fail "($key) top did not end"; tmx kill-server; break; }
    expect_eq "($key) status" 0 "$(cat "$T/status")"
    cmp -s "$T/before" "$T/after" || fail "($key) terminal settings differ: $(cat "$T/before") / $(cat "$T/after")"
    expect_eq "($key) alternate screen after" 0 "$(tmx display -p '#{alternate_on}')"
    wait_for 5 eval 'tmx capture-pane -p | grep -q "after top"' || fail "($key) no shell line after top"
    tmx capture-pane -p >"$T/after-screen"
    grep -q "bans/s" "$T/after-screen" && fail "($key) the figures stayed on the screen"
    grep -q "before top" "$T/after-screen" || fail "($key) the screen before top is gone"
    tmx kill-server
  done
  # Piped: one snapshot, plain text, and an end of its own.
  timeout 5 "$CLIENT" top -m "$T/d.prom" -M "$T/none.prom" | cat >"$T/snapshot"
  expect_eq "piped status" 0 "${PIPESTATUS[0]}"
  grep -qE "^  bans in force \(IPv4 \+ IPv6\) +[1-9]" "$T/snapshot" || fail "no bans in force in the snapshot"
  if grep -q $'\033' "$T/snapshot"; then fail "escape sequences in the snapshot"; fi
  expect_eq "snapshot headers" 1 "$(grep -c '^dropmoatd: up ' "$T/snapshot")"
  touch "$T/stop-burst"
  wait "$feeder"
  stop_daemon
}

run_case "$case_name" "$T/log" "$T/log2" "$T/err" "$T/all" "$T/journald.out"
