#!/usr/bin/env bash
# End-to-end cases of the ban daemon: e2e.sh CASE
#
# Each case runs the real daemon inside its own network, mount and pid
# namespaces: the real iptables only ever sees the private network
# namespace, bind mounts vanish with the mount namespace, and when the case
# ends (pid 1 of its namespace) the kernel ends every process it left.
# Exit status: 0 pass, 1 fail, 77 skip (not root, or no namespaces).
#
# Programs, from the environment (ctest sets them):
#   DROPMOAT_DAEMON    the daemon to run (build/dropmoatd.elf)
#   DROPMOAT_CLIENT    the dropmoat client
#   DROPMOAT_SEND      send_dgram, for datagrams of any size
#   DROPMOAT_RECORDER  exec_recorder, the stand-in firewall tool
#   DROPMOAT_HOLD_LOCK hold_lock, a process holding a pid file's lock
#   DROPMOAT_SEND_STREAM send_stream, a sender that says what it sent
#   DROPMOAT_LOAD      send_load, for a stream of mixed requests (case load)
#   TCP_LISTEN         tcp_listen, a TCP server on every address
#   DROPMOAT_E2E_QEMU  set for the aarch64 program: qemu-aarch64-static,
#                      registered as the aarch64 handler of a user namespace
#                      the case runs in (its root is the namespace's), so
#                      the kernel starts aarch64 files as an aarch64 machine
#                      would; the host's iptables still runs natively
#   DROPMOAT_BSD_OS    set for the daemon as a FreeBSD or NetBSD host runs it,
#                      under the BSD test kernel (DROPMOAT_DAEMON is then
#                      bsd_daemon.sh, which says what else it reads): the
#                      case's /usr/sbin gains a recording pfctl, the only
#                      back-end there; DROPMOAT_BSD_BUILD is the build tree
#                      whose test kernel check must have passed
set -u

case_name=${1:?usage: e2e.sh CASE}
# shellcheck source=../lib/e2e_lib.sh
. "$(dirname "$0")/../lib/e2e_lib.sh"

QEMU=${DROPMOAT_E2E_QEMU:-}
if [ -z "${DROPMOAT_E2E_INSIDE:-}" ] && [ -n "$QEMU" ]; then
  [ -x "$QEMU" ] || skip "no $QEMU"
  if ! unshare --user --map-root-user -n -m -p -f --mount-proc true 2>/dev/null; then
    skip "cannot create user, network, mount and pid namespaces here"
  fi
  DROPMOAT_E2E_INSIDE=1 exec unshare --user --map-root-user -n -m -p -f --mount-proc --kill-child "$0" "$@"
fi
BSD=${DROPMOAT_BSD_OS:-}
if [ -z "${DROPMOAT_E2E_INSIDE:-}" ] && [ -n "$BSD" ]; then
  # shellcheck source=../bsdkernel/require_check.sh
  . "$(dirname "$0")/../bsdkernel/require_check.sh"
  bsdk_require_check "${DROPMOAT_BSD_BUILD:?}"
fi
if [ -z "${DROPMOAT_E2E_INSIDE:-}" ]; then
  need_root "network and mount namespaces"
  need_namespaces
  # setsid: the case leads a session and process group of its own, so a
  # daemon that signals its group (kill(0, ...)) fails this case, not the
  # runner and every case started with it.
  enter_namespaces DROPMOAT_E2E_INSIDE setsid "$0" "$@"
fi

DAEMON=${DROPMOAT_DAEMON:?}
CLIENT=${DROPMOAT_CLIENT:?}
SEND=${DROPMOAT_SEND:?}
RECORDER=${DROPMOAT_RECORDER:?}
HOLD_LOCK=${DROPMOAT_HOLD_LOCK:?}
SEND_STREAM=${DROPMOAT_SEND_STREAM:?}

need_programs "$DAEMON" "$CLIENT" "$SEND" "$RECORDER" "$HOLD_LOCK" "$SEND_STREAM"
if [ -n "$QEMU" ]; then
  # shellcheck source=../loader/aarch64/binfmt.sh
  . "$(dirname "$0")/../loader/aarch64/binfmt.sh"
  why=$(aarch64_binfmt_register) || skip "$why"
fi

CG=
cleanup_extra() {
  if [ -n "$CG" ]; then remove_cgroup; fi
  if [ -n "$BSD" ]; then unmount_bsd_sbin; fi
}

# A pids cgroup allowing LIMIT tasks, in CG: cgroup v2 where its root
# offers the pids controller, else the v1 pids hierarchy. The cgroup is the
# host's, so cleanup ends what is left in it and removes it.
make_pids_cgroup() {  # LIMIT
  local base
  if grep -qw pids /sys/fs/cgroup/cgroup.subtree_control 2>/dev/null; then
    base=/sys/fs/cgroup
  elif [ -f /sys/fs/cgroup/pids/cgroup.procs ]; then
    base=/sys/fs/cgroup/pids
  else
    skip "no pids cgroup controller to set a task limit with"
  fi
  CG=$base/${T##*/}
  mkdir "$CG" && echo "$1" >"$CG/pids.max" || { echo "FAIL: cannot make the cgroup $CG"; exit 1; }
}
remove_cgroup() {
  local i p
  for ((i = 0; i < 100; i++)); do
    for p in $(cat "$CG/cgroup.procs" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    rmdir "$CG" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "cleanup: could not remove the cgroup $CG"
}
make_scratch e2e
# shellcheck source=bsd_cases.sh
. "$(dirname "$0")/bsd_cases.sh"
if [ -n "$BSD" ]; then prepare_bsd || { echo "FAIL: preparing the BSD run"; exit 1; }; fi

log_has() {  # FILE TEXT
  grep -qF -- "$2" "$1" || fail "$1 lacks [$2]"
}
log_lacks() {  # FILE TEXT
  if grep -qF -- "$2" "$1"; then fail "$1 has [$2]"; fi
}


# Compares FILE with the usage text (as -h writes it) preceded by LINES.
expect_usage_after() {  # WHAT FILE LINES
  { printf '%s' "$3"; "$DAEMON" -h; } >"$T/expected"
  cmp -s "$T/expected" "$2" || { fail "$1: differs from the message and the usage text"; diff "$T/expected" "$2" | head -5; }
}

raw_rules() {  # CHAIN
  iptables -t raw -S "$1" | grep -v '^-[PN] '
}
raw6_rules() {  # CHAIN
  ip6tables -t raw -S "$1" | grep -v '^-[PN] '
}
# Cases that run or replace the real iptables skip where it cannot work.
need_ip6tables() {
  need_iptables
  if [ ! -e /proc/net/if_inet6 ] || [ ! -x /usr/sbin/ip6tables ] || ! ip6tables -t raw -S >/dev/null 2>&1; then
    skip "no IPv6, or ip6tables (raw table) does not work in a network namespace here"
  fi
}
# Every tool the daemon started has ended (the pid namespace holds only ours):
# no iptables or ip6tables runs, and the daemon ($PID) has no child that is
# still alive. A ban is logged once its child is started; where vfork is a
# fork (the aarch64 program under qemu) the child may not have execed the
# tool yet, and is then known only as the daemon's child.
tools_done() {
  pgrep -x iptables >/dev/null && return 1
  pgrep -x ip6tables >/dev/null && return 1
  [ -z "${PID:-}" ] && return 0
  [ "$(awk -v p="$PID" '{ sub(/^.*\) /, ""); if ($1 != "Z" && $2 == p) n++ } END { print n + 0 }' \
    /proc/[0-9]*/stat 2>/dev/null)" = 0 ]
}
# How many children of PID are zombies (state Z, parent PID in /proc/*/stat).
zombie_children() {  # PID
  awk -v p="$1" '{ sub(/^.*\) /, ""); if ($1 == "Z" && $2 == p) n++ } END { print n + 0 }' \
    /proc/[0-9]*/stat 2>/dev/null
}

# --- the real firewall -------------------------------------------------------

case_new_and_repeated() {
  need_iptables
  start_daemon || return
  ban 198.18.0.1
  wait_for 5 has_line "$T/log" "blocked 198.18.0.1" || fail "no blocked line"
  ban 198.18.0.1
  wait_for 5 has_line "$T/log" "already blocked 198.18.0.1" || fail "no already blocked line"
  wait_for 5 tools_done || fail "iptables still running"
  expect_eq "rules" "-A PREROUTING -s 198.18.0.1/32 -j DROP" "$(raw_rules PREROUTING)"
  expect_eq "blocked lines" 1 "$(grep -c '] blocked 198.18.0.1$' "$T/log")"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

case_refused() {
  need_iptables
  ip addr add 10.9.8.7/32 dev lo
  ip addr add 192.0.2.10/32 dev lo
  start_daemon -W 198.18.0.9 || return
  ban 0.0.0.1 127.0.0.1 198.18.0.9 10.9.8.7 0.0.0.0 10.9.8.7
  wait_for 5 has_line "$T/log" "won't block 10.9.8.7" || fail "no line for 10.9.8.7"
  # The TEST-NET interface address is not protected; its rule is the only one.
  ban 192.0.2.10
  wait_for 5 has_line "$T/log" "blocked 192.0.2.10" || fail "no line for 192.0.2.10"
  wait_for 5 tools_done || fail "iptables still running"
  expect_eq "rules" "-A PREROUTING -s 192.0.2.10/32 -j DROP" "$(raw_rules PREROUTING)"
  local ip
  for ip in 0.0.0.1 127.0.0.1 198.18.0.9; do
    expect_eq "refusals of $ip" 1 "$(line_count "$T/log" "] won't block $ip")"
  done
  expect_eq "refusals of 10.9.8.7" 2 "$(line_count "$T/log" "] won't block 10.9.8.7")"
  # Four zero bytes are no request: five refusals, nothing else.
  expect_eq "refusals" 5 "$(line_count "$T/log" "] won't block ")"
  log_has "$T/log" "] blocked 192.0.2.10"
  stop_daemon
}

case_other_chain() {
  need_iptables
  iptables -t raw -N dropmoatd
  iptables -t raw -A dropmoatd -j RETURN
  start_daemon -C dropmoatd || return
  ban 198.18.0.2
  wait_for 5 has_line "$T/log" "blocked 198.18.0.2" || fail "no line for 198.18.0.2"
  wait_for 5 tools_done || fail "iptables still running"
  expect_eq "dropmoatd chain" "-A dropmoatd -s 198.18.0.2/32 -j DROP
-A dropmoatd -j RETURN" "$(raw_rules dropmoatd)"
  expect_eq "PREROUTING" "" "$(raw_rules PREROUTING)"
  stop_daemon
}

# A peer in a network namespace of its own, joined to ours by a veth pair:
# our side has 2001:db8:77::1, the peer 2001:db8:77::2 and ::3. Sets PEER
# to the pid of a process in the peer's namespace.
make_ipv6_peer() {
  unshare -n sleep 120 &
  PEER=$!
  wait_for 5 eval '[ "$(readlink /proc/$PEER/ns/net)" != "$(readlink /proc/self/ns/net)" ]' || return 1
  ip link add dmsrv type veth peer name dmpeer netns "$PEER" || return 1
  ip addr add 2001:db8:77::1/64 dev dmsrv nodad && ip link set dmsrv up || return 1
  nsenter -t "$PEER" -n sh -c 'ip link set lo up &&
    ip addr add 2001:db8:77::2/64 dev dmpeer nodad && ip addr add 2001:db8:77::3/64 dev dmpeer nodad &&
    ip link set dmpeer up'
}
# One TCP connection attempt from the peer's address SRC to port 8080 of
# ours, where nothing listens: "refused" when our kernel answered with a
# reset, "silence" when nothing came back within a second.
connect_from() {  # SRC
  nsenter -t "$PEER" -n ip -6 route replace 2001:db8:77::1/128 dev dmpeer src "$1" || { echo "no route"; return; }
  nsenter -t "$PEER" -n timeout 1 bash -c 'exec 3<>/dev/tcp/2001:db8:77::1/8080' 2>"$T/connect.err"
  case $? in
    124) echo silence ;;
    *) if grep -q refused "$T/connect.err"; then echo refused; else cat "$T/connect.err"; fi ;;
  esac
}

# A banned IPv6 peer is dropped in the raw table's PREROUTING, by a rule
# that the real ip6tables made; the peer's other address still gets an
# answer, and IPv4 has no rule.
case_ipv6_peer() {
  need_ip6tables
  make_ipv6_peer || { fail "making the peer"; return; }
  start_daemon || return
  expect_eq "before the ban" refused "$(connect_from 2001:db8:77::2)"
  ban 2001:db8:77::2
  wait_for 5 has_line "$T/log" "] blocked 2001:db8:77::2" || fail "no blocked line"
  ban 2001:0DB8:77:0::2
  wait_for 5 has_line "$T/log" "] already blocked 2001:db8:77::2" || fail "no already blocked line"
  wait_for 5 tools_done || fail "ip6tables still running"
  expect_eq "rules" "-A PREROUTING -s 2001:db8:77::2/128 -j DROP" "$(raw6_rules PREROUTING)"
  expect_eq "IPv4 rules" "" "$(raw_rules PREROUTING)"
  expect_eq "banned peer" silence "$(connect_from 2001:db8:77::2)"
  expect_eq "other peer" refused "$(connect_from 2001:db8:77::3)"
  local dropped
  dropped=$(ip6tables -t raw -L PREROUTING -vnx | awk '$3 == "DROP" { print $1 }')
  [ "${dropped:-0}" -gt 0 ] || fail "the rule dropped no packet"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# The real ip6tables refuses a chain that does not exist: the failure names
# ip6tables and the address, which leaves the record, so the next request
# for it tries again.
case_ipv6_tool_fails() {
  need_ip6tables
  start_daemon -C nosuchchain || return
  ban 2001:db8::9
  local line="] error: ban of 2001:db8::9 failed: ip6tables exited with status"
  wait_for 5 has_line "$T/log" "$line" || fail "no failure line"
  ban 2001:db8::9
  wait_for 5 eval '[ "$(line_count "$T/log" "$line")" -ge 2 ]' || fail "the second request was not tried"
  log_lacks "$T/log" "already blocked"
  stop_daemon
}

# IPv6 addresses the host gains after start-up are its own from then on,
# also on a new interface, and stay protected after they went.
case_ipv6_address_added() {
  need_ip6tables
  mount --bind "$RECORDER" "$(readlink -f /usr/sbin/ip6tables)" || { fail "bind mount"; return; }
  ipv6_address_added
}
ipv6_address_added() {
  start_daemon || return
  ban 2001:db8:5::9
  wait_for 5 has_line "$T/log" "] blocked 2001:db8:5::9" || fail "no ban of 2001:db8:5::9 before it was ours"
  ip addr add 2001:db8:5::1/128 dev lo || { fail "adding 2001:db8:5::1"; return; }
  ban 2001:db8:5::1
  wait_for 5 has_line "$T/log" "2001:db8:5::1" || fail "no line for 2001:db8:5::1"
  log_has "$T/log" "] won't block 2001:db8:5::1"
  ip link add dm0 type veth peer name dm1 || { fail "making an interface"; return; }
  ip addr add 2001:db8:6::1/64 dev dm0
  ban 2001:db8:6::1
  wait_for 5 has_line "$T/log" "2001:db8:6::1" || fail "no line for 2001:db8:6::1"
  log_has "$T/log" "] won't block 2001:db8:6::1"
  ip addr del 2001:db8:5::1/128 dev lo
  ban 2001:db8:5::1
  refused_twice() { [ "$(line_count "$T/log" "] won't block 2001:db8:5::1")" = 2 ]; }
  wait_for 5 refused_twice || fail "2001:db8:5::1 not protected after it went"
  log_lacks "$T/log" "error"
  stop_daemon
}

# What may never be banned over IPv6, each refused every time with its
# RFC 5952 text; the one ban that is made runs ip6tables.
case_ipv6_refused() {
  need_ip6tables
  mount --bind "$RECORDER" "$(readlink -f /usr/sbin/ip6tables)" || { fail "bind mount"; return; }
  ip addr add 10.9.8.7/32 dev lo
  ip addr add 2001:db8:1::7/128 dev lo
  start_daemon -W 198.18.0.9 -W 2001:db8:2::9 || return
  local refused=(::1 :: 2001:db8:1::7 fe80::1 febf:ffff::1 2001:db8:2::9 ::ffff:127.0.0.1
    ::ffff:10.9.8.7 ::ffff:198.18.0.9 ::ffff:0.0.0.1) ip
  ban "${refused[@]}" 2001:0db8:0001:0000:0000:0000:0000:0007 2001:db8:3::1
  wait_for 5 has_line "$T/log" "] blocked 2001:db8:3::1" || fail "no line for 2001:db8:3::1"
  # The own address was sent twice, once in its long form.
  for ip in "${refused[@]}"; do
    expect_eq "refusals of $ip" "$([ "$ip" = 2001:db8:1::7 ] && echo 2 || echo 1)" \
      "$(sed 's/^[^]]*//' "$T/log" | grep -cxF -- "] won't block $ip")"
  done
  expect_eq "refusals" 11 "$(line_count "$T/log" "] won't block ")"
  wait_for 5 eval '[ -s "$T/tool.out" ]' || fail "tool never ran"
  expect_eq "tool runs" "[ip6tables][-t][raw][-I][PREROUTING][-s][2001:db8:3::1][-j][DROP] env=0" \
    "$(cat "$T/tool.out")"
  stop_daemon
}

# 1000 addresses on lo, more than the 375 records of a first 15000-byte
# SIOCGIFCONF buffer: the daemon asks again with more room, so the last
# address added is the host's own too.
case_many_addresses() {
  need_iptables
  mount --bind "$RECORDER" "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  local i
  for ((i = 0; i < 1000; i++)); do echo "addr add 10.1.$((i / 250)).$((i % 250 + 1))/32 dev lo"; done |
    ip -batch - || { fail "adding addresses"; return; }
  start_daemon || return
  ban 10.1.0.1 10.1.1.125 10.1.1.126 10.1.3.250 10.1.4.1
  wait_for 5 has_line "$T/log" "10.1.4.1" || fail "no line for 10.1.4.1"
  for i in 10.1.0.1 10.1.1.125 10.1.1.126 10.1.3.250; do log_has "$T/log" "] won't block $i"; done
  log_has "$T/log" "] blocked 10.1.4.1"
  stop_daemon
}

# Addresses the host gets after start-up are its own as well: on lo, and on
# an interface made later. One the host loses stays protected.
case_address_added() {
  need_iptables
  mount --bind "$RECORDER" "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  address_added
}
address_added() {
  start_daemon || return
  ban 10.2.0.9
  wait_for 5 has_line "$T/log" "] blocked 10.2.0.9" || fail "no ban of 10.2.0.9 before it was ours"
  ip addr add 10.2.0.1/32 dev lo || { fail "adding 10.2.0.1"; return; }
  ban 10.2.0.1
  wait_for 5 has_line "$T/log" "10.2.0.1" || fail "no line for 10.2.0.1"
  log_has "$T/log" "] won't block 10.2.0.1"
  ip link add dm0 type veth peer name dm1 || { fail "making an interface"; return; }
  ip addr add 10.3.0.1/24 dev dm0
  ban 10.3.0.1
  wait_for 5 has_line "$T/log" "10.3.0.1" || fail "no line for 10.3.0.1"
  log_has "$T/log" "] won't block 10.3.0.1"
  ip addr del 10.2.0.1/32 dev lo
  ban 10.2.0.1
  refused_twice() { [ "$(line_count "$T/log" "] won't block 10.2.0.1")" = 2 ]; }
  wait_for 5 refused_twice || fail "10.2.0.1 not protected after it went"
  # Many changes at once are one listing; the last is seen.
  local i
  for ((i = 1; i <= 200; i++)); do echo "addr add 10.4.0.$i/32 dev lo"; done | ip -batch -
  ban 10.4.0.200
  wait_for 5 has_line "$T/log" "10.4.0.200" || fail "no line for 10.4.0.200"
  log_has "$T/log" "] won't block 10.4.0.200"
  log_lacks "$T/log" "error"
  stop_daemon
}

# The commands of the README's block after "<!-- e2e: NAME -->".
readme_block() {  # NAME
  awk -v mark="<!-- e2e: $1 -->" '$0 == mark {found = 1; next}
              found && /^```/ {if (inside) exit; inside = 1; next}
              inside {print}' "$(dirname "$0")/../../README.md"
}

# The README's commands that remove old bans, run as they stand: only the
# daemon's own rules go, in PREROUTING and in a chain given with -C; for
# IPv4 with iptables and for IPv6 with ip6tables.
case_readme_unban() {
  need_iptables
  local cmds cmds6
  cmds=$(readme_block unban)
  cmds6=$(readme_block unban6)
  [ -n "$cmds" ] || { fail "no unban commands in the README"; return; }
  [ -n "$cmds6" ] || { fail "no IPv6 unban commands in the README"; return; }
  iptables -t raw -A PREROUTING -s 198.18.0.1/32 -j DROP
  iptables -t raw -A PREROUTING -p tcp --dport 22 -j CT --notrack
  iptables -t raw -A PREROUTING -s 198.18.0.2/32 -j DROP
  iptables -t raw -A PREROUTING -s 198.18.0.0/24 -j DROP
  iptables -t raw -A PREROUTING -s 198.18.0.3/32 -j ACCEPT
  iptables -t raw -N dropmoatd
  iptables -t raw -A dropmoatd -s 198.18.0.4/32 -j DROP
  iptables -t raw -A dropmoatd -j RETURN
  bash -c "$cmds" || fail "the commands failed"
  # A network's DROP is of the daemon's form too (it bans networks).
  expect_eq "PREROUTING after" "-A PREROUTING -p tcp -m tcp --dport 22 -j CT --notrack
-A PREROUTING -s 198.18.0.3/32 -j ACCEPT" "$(raw_rules PREROUTING)"
  bash -c "${cmds/chain=PREROUTING/chain=dropmoatd}" || fail "the commands failed for -C"
  expect_eq "dropmoatd chain after" "-A dropmoatd -j RETURN" "$(raw_rules dropmoatd)"
  command -v ip6tables >/dev/null || { echo "no ip6tables: IPv6 commands not run"; return; }
  ip6tables -t raw -A PREROUTING -s 2001:db8::1/128 -j DROP
  ip6tables -t raw -A PREROUTING -s 2001:db8::/32 -j DROP
  ip6tables -t raw -A PREROUTING -p tcp --dport 22 -j CT --notrack
  ip6tables -t raw -A PREROUTING -s 2001:db8:0:1::ab/128 -j DROP
  ip6tables -t raw -A PREROUTING -s 2001:db8::3/128 -j ACCEPT
  ip6tables -t raw -N dropmoatd
  ip6tables -t raw -A dropmoatd -s 2001:db8::4/128 -j DROP
  ip6tables -t raw -A dropmoatd -j RETURN
  # The IPv4 commands leave IPv6 alone, and the other way round.
  bash -c "$cmds" || fail "the commands failed"
  expect_eq "ip6tables rules" 5 "$(raw6_rules PREROUTING | wc -l)"
  iptables -t raw -A PREROUTING -s 198.18.0.5/32 -j DROP
  bash -c "$cmds6" || fail "the IPv6 commands failed"
  expect_eq "IPv6 PREROUTING after" "-A PREROUTING -p tcp -m tcp --dport 22 -j CT --notrack
-A PREROUTING -s 2001:db8::3/128 -j ACCEPT" "$(raw6_rules PREROUTING)"
  bash -c "${cmds6/chain=PREROUTING/chain=dropmoatd}" || fail "the IPv6 commands failed for -C"
  expect_eq "IPv6 dropmoatd chain after" "-A dropmoatd -j RETURN" "$(raw6_rules dropmoatd)"
  log_has <(raw_rules PREROUTING) "-A PREROUTING -s 198.18.0.5/32 -j DROP"
}

# --- the stand-in tool -------------------------------------------------------

case_iptables_argv() {
  need_iptables
  # Over the resolved path: /sbin/iptables and /usr/sbin/iptables both lead here.
  mount --bind "$RECORDER" "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  local row chain args
  # The chain as given to -C ("-" for no -C at all), and the one expected.
  for row in "- PREROUTING" "mychain mychain" "'' ''"; do
    eval "set -- $row"
    : >"$T/tool.out"
    if [ "$1" = - ]; then args=(); else args=(-C "$1"); fi
    start_daemon "${args[@]}" || return
    ban 203.0.113.9
    wait_for 5 eval '[ -s "$T/tool.out" ]' || fail "tool never ran"
    # IPv6 gets the same vector from ip6tables, found the same way.
    ban 2001:DB8::0:9
    wait_for 5 eval '[ "$(wc -l <"$T/tool.out")" -ge 2 ]' || fail "ip6tables never ran"
    # Networks in the tools' own ADDR/LEN, the bits below the prefix cleared.
    # One at a time: two tools at once may write their lines in either order.
    ban 198.51.100.7/24
    wait_for 5 eval '[ "$(wc -l <"$T/tool.out")" -ge 3 ]' || fail "no tool ran for the network"
    ban 2001:DB8:1:2:3::/64
    wait_for 5 eval '[ "$(wc -l <"$T/tool.out")" -ge 4 ]' || fail "no tool ran for the networks"
    expect_eq "argv for -C [$1]" "[iptables][-t][raw][-I][$2][-s][203.0.113.9][-j][DROP] env=0
[ip6tables][-t][raw][-I][$2][-s][2001:db8::9][-j][DROP] env=0
[iptables][-t][raw][-I][$2][-s][198.51.100.0/24][-j][DROP] env=0
[ip6tables][-t][raw][-I][$2][-s][2001:db8:1:2::/64][-j][DROP] env=0" "$(cat "$T/tool.out")"
    log_has "$T/log" "exec_recorder: path=/sbin/ip6tables "
    stop_daemon
  done
}

# The tool is started by the first path that names it (/sbin/iptables,
# also where /sbin leads to /usr/sbin), with the mask in force while a
# request is handled (every signal blocked that can be) and with SIGCHLD at
# its default (the daemon catches it to reap its tools, and a caught signal
# is reset by exec); the stand-in writes these to its standard error, the
# daemon's log.
case_tool_signals() {
  need_iptables
  mount --bind "$RECORDER" "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  start_daemon || return
  ban 198.18.0.5
  wait_for 5 has_line "$T/log" "exec_recorder: path=" || { fail "tool never ran"; return; }
  log_has "$T/log" "exec_recorder: path=/sbin/iptables SigBlk="
  local blk ign
  blk=$(sed -n 's/.*exec_recorder: .* SigBlk=\([0-9a-f]*\) .*/\1/p' "$T/log")
  ign=$(sed -n 's/.*exec_recorder: .* SigIgn=\([0-9a-f]*\)$/\1/p' "$T/log")
  # Signals 1 to 31 but KILL and STOP, whatever the C library keeps for itself.
  expect_eq "blocked signals 1-31" 7ffbfeff "$(printf '%08x' $((0x$blk & 0x7ffbfeff)))"
  expect_eq "SIGCHLD not ignored" 0 "$(printf '%x' $((0x$ign & 0x10000)))"
  # No descriptor of the daemon's (its socket, the pid file's lock, the
  # address watch) reaches the tool: only 0, 1 and 2.
  expect_eq "the tool's descriptors" 0,1,2 "$(sed -n 's/.*exec_recorder: .* fds=\([0-9,]*\) .*/\1/p' "$T/log")"
  stop_daemon
}

# Signals that the starter left blocked (a mask survives exec) are open in
# the daemon: with SIGCHLD blocked its tools would never be reaped and the
# bans queued behind the first ones never started; with SIGUSR1 blocked the
# log would never be reopened, with SIGINT blocked it would never stop.
case_inherited_mask() {
  # Under the test kernel the tool is the overlay's recording pfctl.
  if [ -z "$BSD" ]; then
    need_iptables
    mount --bind "$RECORDER" "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  fi
  python3 -c 'import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD, signal.SIGUSR1, signal.SIGINT})
os.execv("/bin/sh", ["sh", "-c", "exec \"$0\" \"$@\""] + sys.argv[1:])' "$DAEMON" -P "$T/pid" -S "$T/sock" 2>>"$T/log" >>"$T/tool.out" &
  PID=$!
  wait_for 5 is_ready "$PID" "$T/sock" || { fail "daemon did not become ready"; return; }
  DPID=$(daemon_of "$PID")
  expect_eq "blocked signals" 0000000000000000 "$(awk '/^SigBlk:/ {print $2}' "/proc/$DPID/status")"
  local addrs=() i
  for ((i = 1; i <= 20; i++)); do addrs+=("198.18.2.$i"); done
  ban "${addrs[@]}"
  wait_for 5 eval '[ "$(wc -l <"$T/tool.out")" -eq 20 ]' || fail "not every queued ban ran"
  wait_for 5 eval '[ "$(zombie_children "$DPID")" -eq 0 ]' || fail "tools left as zombies"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# The tool found at start-up stops being executable: each ban fails with
# the exec's error and is never logged as blocked (no tool ran for it); the
# address leaves the set, so the next request for it runs the tool again
# (and, with the tool back, makes the rule). No child is left as a zombie.
case_tool_gone() {
  need_iptables
  start_daemon || return
  printf 'not a program\n' >"$T/noexec"
  chmod 644 "$T/noexec"
  mount --bind "$T/noexec" "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  ban 198.18.0.3 198.18.0.4
  local ip
  for ip in 198.18.0.3 198.18.0.4; do
    wait_for 5 has_line "$T/log" "] error: ban of $ip failed: could not start iptables: Permission denied" ||
      fail "no failure line for $ip"
    log_lacks "$T/log" "] blocked $ip"
  done
  umount "$(readlink -f /usr/sbin/iptables)"
  expect_eq "rules" "" "$(raw_rules PREROUTING)"
  expect_eq "zombie children" 0 "$(zombie_children "$PID")"
  ban 198.18.0.3
  wait_for 5 has_line "$T/log" "] blocked 198.18.0.3" || fail "no second ban"
  wait_for 5 tools_done || fail "iptables still running"
  expect_eq "rules after the retry" "-A PREROUTING -s 198.18.0.3/32 -j DROP" "$(raw_rules PREROUTING)"
  log_lacks "$T/log" "already blocked"
  stop_daemon
}

# Hides every iptables: a private, empty /usr/sbin (and /sbin, where it is
# a directory of its own).
hide_sbin() {
  mount -t tmpfs tmpfs /usr/sbin || return 1
  if [ ! -L /sbin ]; then mount -t tmpfs tmpfs /sbin || return 1; fi
}

case_pfctl_argv() {
  hide_sbin || { fail "tmpfs over /usr/sbin"; return; }
  cp "$RECORDER" /sbin/pfctl
  chmod 755 /sbin/pfctl
  start_daemon || return
  ban 203.0.113.9
  wait_for 5 eval '[ -s "$T/tool.out" ]' || fail "tool never ran"
  ban 2001:db8::9
  wait_for 5 eval '[ "$(wc -l <"$T/tool.out")" -ge 2 ]' || fail "no second tool run"
  # One at a time: two tools at once may write their lines in either order.
  ban 198.51.100.0/24
  wait_for 5 eval '[ "$(wc -l <"$T/tool.out")" -ge 3 ]' || fail "no tool ran for the network"
  ban 2001:db8:7::/48
  wait_for 5 eval '[ "$(wc -l <"$T/tool.out")" -ge 4 ]' || fail "no tool ran for the networks"
  expect_eq "pfctl argv" "[pfctl][-t][badhosts][-T][add][203.0.113.9] env=0
[pfctl][-t][badhosts][-T][add][2001:db8::9] env=0
[pfctl][-t][badhosts][-T][add][198.51.100.0/24] env=0
[pfctl][-t][badhosts][-T][add][2001:db8:7::/48] env=0" "$(cat "$T/tool.out")"
  log_has "$T/log" "exec_recorder: path=/sbin/pfctl "
  stop_daemon
}

# iptables without ip6tables: IPv4 bans work, an IPv6 one fails with one
# line each time (it is not taken for banned), and nothing is started for it.
case_no_ip6tables() {
  hide_sbin || { fail "tmpfs over /usr/sbin"; return; }
  cp "$RECORDER" /usr/sbin/iptables
  chmod 755 /usr/sbin/iptables
  start_daemon || return
  ban 2001:db8::9 2001:db8::9 198.18.0.1
  wait_for 5 eval '[ -s "$T/tool.out" ]' || fail "tool never ran"
  expect_eq "failures" 2 "$(line_count "$T/log" "] error: ban of 2001:db8::9 failed: no ip6tables command")"
  log_lacks "$T/log" "blocked 2001:db8::9"
  expect_eq "tool runs" "[iptables][-t][raw][-I][PREROUTING][-s][198.18.0.1][-j][DROP] env=0" "$(cat "$T/tool.out")"
  stop_daemon
}

case_no_tool() {
  hide_sbin || { fail "tmpfs over /usr/sbin"; return; }
  timeout -s KILL 10 "$DAEMON" -d -L "$T/daemon.log" -P "$T/pid" -S "$T/sock" >"$T/out" 2>"$T/err"
  expect_eq "status" 3 "$?"
  expect_usage_after "stderr" "$T/err" $'error: could not find `iptables` or `pfctl` command\n'
  [ -e "$T/daemon.log" ] && fail "log file created"
  [ -e "$T/pid" ] && fail "pid file created"
  [ -s "$T/out" ] && fail "stdout written"
  true
}

case_burst_no_zombies() {
  need_iptables
  mount --bind "$RECORDER" "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  start_daemon || return
  local addrs=() i
  for ((i = 0; i < 200; i++)); do addrs+=("198.18.$((i / 100)).$((i % 100 + 1))"); done
  ban "${addrs[@]}"
  wait_for 5 eval '[ "$(wc -l <"$T/tool.out")" -ge 200 ]' || fail "only $(wc -l <"$T/tool.out") tools ran"
  expect_eq "blocked lines" 200 "$(grep -c '] blocked 198.18.' "$T/log")"
  expect_eq "distinct tool runs" 200 "$(sort -u "$T/tool.out" | wc -l)"
  # Every tool has ended; none may be left as a zombie child of the daemon.
  expect_eq "zombie children" 0 "$(zombie_children "$PID")"
  stop_daemon
}

# A slow stand-in for the tool that fails for some addresses: status 3
# for a last digit 3, killed by SIGKILL for a last digit 7; the others write
# their address to standard output (the daemon's, $T/tool.out).
failing_tool() {  # SECONDS
  cat >"$T/tool" <<SH
#!/bin/sh
/bin/sleep $1
case \$6 in
  *3) exit 3 ;;
  *7) kill -KILL \$\$ ;;
esac
echo "\$6"
SH
  chmod 755 "$T/tool"
  mount --bind "$T/tool" "$(readlink -f /usr/sbin/iptables)"
}

# Under a task limit of 20 (the daemon, then a shell and a sleep per tool) a
# burst of 100 new addresses: a tool per address at once would hit the
# limit. The daemon runs a few at a time and queues the rest: every address
# is logged "blocked" once, when its tool starts; each failure has its line
# with the status, and the address leaves the set, so that the next request
# runs the tool again. No start fails, no address is lost.
case_task_limit() {
  need_iptables
  make_pids_cgroup 20
  failing_tool 0.01 || { fail "bind mount"; return; }
  start_daemon || return
  echo "$PID" >"$CG/cgroup.procs" || { fail "moving the daemon into $CG"; return; }
  local addrs=() ok=() i
  for ((i = 1; i <= 100; i++)); do
    addrs+=("198.18.0.$i")
    case $i in *3 | *7) ;; *) ok+=("198.18.0.$i") ;; esac
  done
  ban "${addrs[@]}"
  ended() { [ $(($(wc -l <"$T/tool.out") + $(line_count "$T/log" "] error: ban of "))) -ge 100 ]; }
  for ((i = 0; i < 4; i++)); do wait_for 5 ended && break; done
  expect_eq "tools that made their ban" "$(printf '%s\n' "${ok[@]}" | sort)" "$(sort "$T/tool.out")"
  expect_eq "blocked lines" 100 "$(line_count "$T/log" "] blocked 198.18.0.")"
  # Started in the order asked, however long each waited.
  expect_eq "order of the bans" "$(printf '%s\n' "${addrs[@]}")" "$(sed -n 's/.*] blocked //p' "$T/log")"
  expect_eq "failures" 20 "$(line_count "$T/log" "] error: ban of ")"
  log_has "$T/log" "] error: ban of 198.18.0.13 failed: iptables exited with status 3"
  log_has "$T/log" "] error: ban of 198.18.0.97 failed: iptables killed by signal 9 (Killed)"
  log_lacks "$T/log" "could not start"
  ban 198.18.0.3 198.18.0.1
  wait_for 5 has_line "$T/log" "] already blocked 198.18.0.1" || fail "no line for 198.18.0.1"
  wait_for 5 eval '[ "$(line_count "$T/log" "] error: ban of 198.18.0.3 ")" = 2 ]' ||
    fail "198.18.0.3 not tried again"
  expect_eq "blocked lines for 198.18.0.3" 2 "$(grep -c '] blocked 198.18.0.3$' "$T/log")"
  expect_eq "zombie children" 0 "$(zombie_children "$PID")"
  # No room for one more task: the start itself fails, is never logged as
  # blocked, and the next request tries again.
  wait_for 5 tools_done || fail "tools still running"
  echo 1 >"$CG/pids.max"
  ban 198.18.1.1
  ban 198.18.1.1
  failed_twice() { [ "$(line_count "$T/log" "] error: ban of 198.18.1.1 failed: ")" = 2 ]; }
  wait_for 5 failed_twice || fail "no two failed starts"
  log_has "$T/log" "] error: ban of 198.18.1.1 failed: could not start iptables: Resource temporarily unavailable"
  log_lacks "$T/log" "blocked 198.18.1.1"
  echo 20 >"$CG/pids.max"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# A stop while bans wait: the daemon gives its queue a bound of time, then
# names each ban it did not start, so every address has exactly one line
# that says what became of it: "blocked" or "not started".
case_stop_with_queue() {
  need_iptables
  failing_tool 0.4 || { fail "bind mount"; return; }
  start_daemon || return
  local addrs=() i ip
  for ((i = 1; i <= 60; i++)); do addrs+=("198.18.1.$((i * 4))"); done
  ban "${addrs[@]}"
  wait_for 5 has_line "$T/log" "] blocked 198.18.1.4" || fail "no first ban"
  kill -TERM "$PID"
  wait_status "$PID"
  expect_eq "status" 0 "$STATUS"
  for ip in "${addrs[@]}"; do
    expect_eq "lines for $ip" 1 \
      "$(grep -cE "] (blocked $ip|error: ban of $ip failed: iptables not started: the daemon is stopping)\$" "$T/log")"
  done
  local summary
  summary=$(sed -n 's/.*] stopping with \([0-9]*\) iptables runs unfinished and \([0-9]*\) bans not started$/\1 \2/p' "$T/log")
  expect_eq "bans not started" "$(grep -c 'not started: the daemon is stopping$' "$T/log")" "${summary#* }"
  # A tool still running at the deadline is left to finish by itself; every
  # tool that was started makes its ban.
  wait_for 5 tools_done || fail "tools still running"
  expect_eq "tools done" "$(grep -c '] blocked ' "$T/log")" "$(wc -l <"$T/tool.out")"
}

# 5000 new addresses at once through the real iptables-legacy, which
# serialises its runs on a lock, under a task limit of 200: every one of
# them ends as a rule.
case_legacy_burst() {
  need_iptables
  local legacy
  legacy=$(readlink -f /usr/sbin/iptables-legacy 2>/dev/null)
  [ -x "$legacy" ] && iptables-legacy -t raw -S >/dev/null 2>&1 ||
    skip "iptables-legacy does not work in a network namespace here"
  make_pids_cgroup 200
  mount --bind "$legacy" "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  start_daemon || return
  echo "$PID" >"$CG/cgroup.procs" || { fail "moving the daemon into $CG"; return; }
  local i
  for ((i = 0; i < 5000; i++)); do echo "198.18.$((i / 250)).$((i % 250 + 1))"; done >"$T/addrs"
  xargs -n 500 "$CLIENT" -S "$T/sock" <"$T/addrs" || fail "client failed"
  # A rule takes some milliseconds more with every rule before it: some 20 s
  # alone, twice that beside the rest of the suite.
  for ((i = 0; i < 18; i++)); do
    wait_for 5 eval '[ "$(line_count "$T/log" "] blocked ")" -ge 5000 ]' && break
  done
  wait_for 5 tools_done || wait_for 5 tools_done || fail "iptables still running"
  expect_eq "blocked lines" 5000 "$(line_count "$T/log" "] blocked ")"
  log_lacks "$T/log" "error"
  expect_eq "rules" 5000 "$(iptables-legacy -t raw -S PREROUTING | grep -c -- '-j DROP$')"
  expect_eq "distinct rules" 5000 "$(iptables-legacy -t raw -S PREROUTING | sort -u | grep -c -- '-j DROP$')"
  stop_daemon
}

# 1,000,000 mixed requests as fast as the socket takes them, with a no-op
# program as the tool: every request is decided and logged exactly once,
# and each new address is banned once (see send_load.cc for the mix).
case_load() {
  need_iptables
  local load=${DROPMOAT_LOAD:?} n=1000000
  mount --bind /bin/true "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  ip addr add 10.5.0.1/32 dev lo
  start_daemon || return
  "$load" "$T/sock" "$n" || { fail "send_load failed"; return; }
  decided() { [ "$(wc -l <"$T/log")" -gt "$n" ]; }  # the start line, then n decisions
  local i
  for ((i = 0; i < 12; i++)); do wait_for 5 decided && break; done
  stop_daemon
  expect_eq "decision lines" "$n" "$(grep -cE '] (blocked|already blocked|won.t block) ' "$T/log")"
  # Request i: new every 200th (5000), 127.0.0.1 and 10.5.0.1 a quarter each
  # (i % 4 == 1, 3), the two repeated ones the rest.
  expect_eq "refused" 500000 "$(grep -c "] won't block " "$T/log")"
  expect_eq "blocked" 5002 "$(grep -c '] blocked ' "$T/log")"
  expect_eq "addresses blocked twice" "" "$(sed -n 's/.*] blocked //p' "$T/log" | sort | uniq -d)"
  expect_eq "already blocked" $((n - 500000 - 5002)) "$(grep -c '] already blocked ' "$T/log")"
  log_lacks "$T/log" "error"
}

# --- lifecycle -------------------------------------------------------------

case_takeover() {
  start_daemon || return
  local old=$PID old_daemon=$DPID
  mv "$T/log" "$T/old.log"
  start_daemon || return
  wait_status "$old"
  expect_eq "old status" 0 "$STATUS"
  log_has "$T/old.log" "] got SIGTERM"
  log_lacks "$T/old.log" "deleted"
  log_has "$T/log" "] killing old dropmoatd process $old_daemon"
  log_has "$T/log" "] deleted $T/sock"
  log_lacks "$T/log" "kill -"
  expect_eq "pid file" "$DPID" "$(cat "$T/pid")"
  ban 127.0.0.1
  wait_for 5 has_line "$T/log" "won't block 127.0.0.1" || fail "new instance does not answer"
  stop_daemon
}

# Starts hold_lock on FILE with the given command in front (setpriv, say)
# and the options in start_holder_args, and waits until it holds the lock;
# sets HOLDER.
start_holder_args=()
start_holder() {  # FILE [COMMAND...]
  local file=$1
  shift
  rm -f "$T/holder.out"
  "$@" "$HOLD_LOCK" "${start_holder_args[@]}" "$file" >"$T/holder.out" &
  HOLDER=$!
  wait_for 5 has_line "$T/holder.out" locked || { fail "hold_lock never took the lock"; return 1; }
}

# The addresses decided in the logs given, one per line, sorted.
decided() {  # LOG...
  sed -n "s/.*] won't block \(127\.[0-9.]*\)$/\1/p" "$@" | sort
}
# Every address in SENT is decided exactly once across the LOGs.
expect_decided_once() {  # SENT LOG...
  local sent=$1
  shift
  sort "$sent" >"$T/sent.sorted"
  decided "$@" >"$T/decided.sorted"
  expect_eq "sent but never decided" "" "$(comm -23 "$T/sent.sorted" "$T/decided.sorted" | head -5)"
  expect_eq "decided twice" "" "$(uniq -d "$T/decided.sorted" | head -5)"
}
# The daemon waits in ppoll (x86-64 system call 271): its queue is empty.
is_waiting() { local nr; read -r nr _ <"/proc/$1/syscall" 2>/dev/null && [ "$nr" = 271 ]; }

# Senders keep sending while a successor takes over: every datagram sent
# without error is decided by exactly one of the two instances.
case_takeover_senders() {
  start_daemon || return
  local old=$PID k senders=()
  mv "$T/log" "$T/old.log"
  for k in 0 1 2 3; do
    "$SEND_STREAM" "$T/sock" $((k * 200000 + 1)) 200000 "$T/stop" >"$T/sent.$k" &
    senders+=($!)
  done
  wait_for 5 eval '[ "$(line_count "$T/old.log" "won'"'"'t block")" -ge 200 ]' || fail "old instance got little"
  start_daemon || { touch "$T/stop"; return; }
  wait_for 5 eval '[ "$(line_count "$T/log" "won'"'"'t block")" -ge 200 ]' || fail "successor got little"
  touch "$T/stop"
  for k in "${senders[@]}"; do wait "$k"; done
  wait_status "$old"
  expect_eq "old status" 0 "$STATUS"
  wait_for 5 is_waiting "$DPID" || fail "successor still busy"
  cat "$T"/sent.* >"$T/sent"
  expect_decided_once "$T/sent" "$T/old.log" "$T/log"
  stop_daemon
}

# Eight senders that never retry, each blocked on a full queue most of the
# time, through five takeovers in a row: no send fails (a sender blocked on
# the old instance's queue completes, since that instance reads until its
# queue stays empty), and every request is decided exactly once by one of
# the six instances.
case_takeover_chain() {
  DAEMON_LOG=$T/log.0 start_daemon || return
  local k i old senders=()
  for k in 0 1 2 3 4 5 6 7; do
    "$SEND_STREAM" "$T/sock" $((k * 1000000 + 1)) 1000000 "$T/stop" >"$T/sent.$k" 2>"$T/err.$k" &
    senders+=($!)
  done
  wait_for 5 eval '[ "$(line_count "$T/log.0" "won'"'"'t block")" -ge 200 ]' || fail "first instance got little"
  for i in 1 2 3 4 5; do
    old=$PID
    DAEMON_LOG=$T/log.$i start_daemon || break
    wait_status "$old"
    expect_eq "status of instance $((i - 1))" 0 "$STATUS"
    wait_for 5 eval '[ "$(line_count "$T/log.$i" "won'"'"'t block")" -ge 200 ]' || fail "instance $i got little"
  done
  touch "$T/stop"
  for k in "${senders[@]}"; do wait "$k"; done
  expect_eq "failed sends" "" "$(cat "$T"/err.* | head -5)"
  wait_for 5 is_waiting "$DPID" || fail "last instance still busy"
  cat "$T"/sent.* >"$T/sent"
  expect_decided_once "$T/sent" "$T"/log.*
  stop_daemon
}

# A sender connected to the old socket keeps sending after the successor
# has the path: the old instance's reading on is bounded, so it ends in
# order (no SIGKILL), and that sender's send fails once the socket is shut
# (EPIPE) or, when it runs only after the old instance has gone, closed.
case_takeover_connected_flood() {
  start_daemon || return
  local old=$PID flood
  mv "$T/log" "$T/old.log"
  python3 - "$T/sock" >"$T/flood.out" 2>&1 <<'PY' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.connect(sys.argv[1])
n = 0
try:
    while n < 100000000:
        s.send(bytes([127, 1, (n >> 8) & 255, n & 255]))
        n += 1
except OSError as e:
    print("stopped:", e.strerror)
PY
  flood=$!
  wait_for 5 eval '[ "$(line_count "$T/old.log" "won'"'"'t block")" -ge 200 ]' || fail "old instance got little"
  start_daemon || { kill "$flood"; return; }
  wait_status "$old"
  expect_eq "old status" 0 "$STATUS"
  wait "$flood"
  case $(cat "$T/flood.out") in
    "stopped: Broken pipe" | "stopped: Connection refused") ;;
    *) fail "the connected sender: $(cat "$T/flood.out")" ;;
  esac
  stop_daemon
}

# What is queued when a termination signal arrives is decided before the
# daemon ends. The daemon is stopped (SIGSTOP) while the queue fills.
case_stop_drains() {
  local sig
  for sig in TERM INT HUP; do
    : >"$T/log"
    start_daemon || return
    kill -STOP "$PID"
    "$SEND_STREAM" "$T/sock" 1 8 >"$T/sent" || fail "sender failed"
    expect_eq "sent while stopped" 8 "$(wc -l <"$T/sent")"
    kill -"$sig" "$PID"
    kill -CONT "$PID"
    wait_status "$PID"
    expect_eq "status after SIG$sig" 0 "$STATUS"
    log_has "$T/log" "] got SIG$sig"
    expect_decided_once "$T/sent" "$T/log"
    rm -f "$T/sock" "$T/pid"
  done
}

# A full file system (a small tmpfs): lines that do not fit are neither torn
# nor glued to the next; they are counted, and the count is logged once
# writing works again.
case_log_full_fs() {
  mkdir "$T/small"
  mount -t tmpfs -o size=8k tmpfs "$T/small" || { fail "tmpfs"; return; }
  timeout -s KILL 10 "$DAEMON" -d -L "$T/small/log" -P "$T/pid" -S "$T/sock" || { fail "start"; return; }
  PID=$(cat "$T/pid")
  # One line first, so that the log's last page is partly free once the
  # filler has taken every other one: the lines that follow fill it, one
  # falls short (and is taken back), the rest find no space at all.
  "$SEND_STREAM" "$T/sock" 1 1 >"$T/sent"
  wait_for 5 has_line "$T/small/log" "won't block 127.0.0.1" || fail "no first line"
  dd if=/dev/zero of="$T/small/filler" bs=1k count=64 2>/dev/null
  "$SEND_STREAM" "$T/sock" 2 100 >>"$T/sent"
  wait_for 5 is_waiting "$PID" || fail "daemon still busy"
  [ "$(decided "$T/small/log" | wc -l)" -gt 20 ] || fail "the free part of the page took few lines"
  rm "$T/small/filler"
  "$SEND_STREAM" "$T/sock" 1000 1 >>"$T/sent"
  wait_for 5 has_line "$T/small/log" "won't block 127.0.3.232" || fail "no line after space came back"
  local lost
  lost=$(sed -n 's/.*] error: \([0-9]*\) log lines could not be written$/\1/p' "$T/small/log")
  [ -n "$lost" ] && [ "$lost" -gt 0 ] || fail "no count of lost lines"
  expect_eq "lines logged and lost" 102 "$(( $(decided "$T/small/log" | wc -l) + ${lost:-0} ))"
  expect_eq "lines not whole" "" \
    "$(grep -vE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6} [^ ]+:[0-9]+\] ' "$T/small/log" | head -3)"
  kill -INT "$PID"
  wait_for 5 is_gone "$PID" || fail "daemon did not stop"
  cp "$T/small/log" "$T/log"
  umount "$T/small"
}

# A log on a pipe whose reader has gone: the lines are lost, the daemon
# lives on and stops in order.
case_log_pipe_gone() {
  mkfifo "$T/fifo"
  head -n 1 <"$T/fifo" >"$T/first" &
  local reader=$!
  : >"$T/sock"  # a stale socket file: its "deleted" line is the first line
  "$DAEMON" -P "$T/pid" -S "$T/sock" 2>"$T/fifo" &
  PID=$!
  wait_for 5 is_ready "$PID" "$T/sock" || { fail "not ready"; return; }
  wait "$reader"
  log_has "$T/first" "] deleted $T/sock"
  ban 127.0.0.1 127.0.0.2
  wait_for 5 is_waiting "$PID" || fail "daemon busy or gone"
  kill -0 "$PID" 2>/dev/null || fail "daemon ended with the pipe's reader"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
  [ -e "$T/sock" ] && fail "socket file left"
  [ -e "$T/pid" ] && fail "pid file left"
  true
}

# SIGUSR1 reopens the log file at its path (after a rotation moved it);
# without a log file it changes nothing.
case_log_reopen() {
  timeout -s KILL 10 "$DAEMON" -d -L "$T/d.log" -P "$T/pid" -S "$T/sock" || { fail "start"; return; }
  PID=$(cat "$T/pid")
  ban 127.0.0.1
  wait_for 5 has_line "$T/d.log" "won't block 127.0.0.1" || fail "no first line"
  mv "$T/d.log" "$T/d.log.1"
  kill -USR1 "$PID"
  wait_for 5 has_line "$T/d.log" "] reopened $T/d.log" || fail "no reopened line"
  ban 127.0.0.2
  wait_for 5 has_line "$T/d.log" "won't block 127.0.0.2" || fail "no line in the new file"
  log_lacks "$T/d.log.1" "127.0.0.2"
  log_lacks "$T/d.log" "127.0.0.1"
  kill -INT "$PID"
  wait_for 5 is_gone "$PID" || fail "daemon did not stop"
  log_has "$T/d.log" "] got SIGINT"
  cat "$T/d.log.1" "$T/d.log" >"$T/log"
  start_daemon || return
  kill -USR1 "$PID"
  ban 127.0.0.3
  wait_for 5 has_line "$T/log" "won't block 127.0.0.3" || fail "foreground daemon ended by SIGUSR1"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# The shipped logrotate file, run by logrotate itself on this test's paths:
# the daemon goes on in the new file.
case_logrotate() {
  command -v logrotate >/dev/null || skip "no logrotate"
  local conf
  conf=$(dirname "$0")/../../packaging/dropmoatd.logrotate
  sed -e "s|/var/log/dropmoat.log|$T/d.log|" -e "s|/var/run/dropmoat.pid|$T/pid|g" "$conf" >"$T/conf"
  timeout -s KILL 10 "$DAEMON" -d -L "$T/d.log" -P "$T/pid" -S "$T/sock" || { fail "start"; return; }
  PID=$(cat "$T/pid")
  ban 127.0.0.1
  wait_for 5 has_line "$T/d.log" "won't block 127.0.0.1" || fail "no first line"
  logrotate -f -s "$T/state" "$T/conf" >"$T/rotate.out" 2>&1 || { fail "logrotate: $(cat "$T/rotate.out")"; }
  wait_for 5 has_line "$T/d.log" "] reopened $T/d.log" || fail "no reopened line"
  ban 127.0.0.2
  wait_for 5 has_line "$T/d.log" "won't block 127.0.0.2" || fail "no line in the new file"
  log_has "$T/d.log.1" "won't block 127.0.0.1"
  # A stale pid file (the daemon gone, its pid reused) is not signalled.
  kill -INT "$PID"
  wait_for 5 is_gone "$PID" || fail "daemon did not stop"
  sleep 60 &
  local other=$!
  printf '%s' "$other" >"$T/pid"
  logrotate -f -s "$T/state" "$T/conf" >"$T/rotate.out" 2>&1 || fail "logrotate with a stale pid file: $(cat "$T/rotate.out")"
  kill -0 "$other" 2>/dev/null || fail "logrotate signalled an unrelated process"
  kill "$other"
  cat "$T/d.log"* >"$T/log" 2>/dev/null
}

# A pid file that outlived its daemon (SIGTERM, an empty datagram, a crash)
# names a process that has ended, or one that got the pid later, at once or
# an hour on. No lock is held on it: nobody is signalled.
case_stale_pid() {
  sh -c 'exit 0' &
  local dead=$! other age
  wait "$dead"
  printf '%s\nextra text' "$dead" >"$T/pid"
  start_daemon || return
  log_has "$T/log" "] pid file \"$T/pid\" names process $dead, which does not hold its lock: not signalling it"
  log_lacks "$T/log" "killing old"
  log_lacks "$T/log" "kill -"
  expect_eq "pid file" "$DPID" "$(cat "$T/pid")"
  stop_daemon
  for age in '-1 hour' '-1 second' 'now'; do
    sleep 60 &
    other=$!
    printf '%s' "$other" >"$T/pid"
    touch -d "$age" "$T/pid"
    : >"$T/log"
    start_daemon || return
    log_has "$T/log" "names process $other, which does not hold its lock: not signalling it"
    log_lacks "$T/log" "killing old"
    kill -0 "$other" 2>/dev/null || fail "unrelated process $other was signalled (file $age)"
    expect_eq "pid file" "$DPID" "$(cat "$T/pid")"
    stop_daemon
    kill "$other"
  done
}

# A process that holds the pid file's lock is the old instance, whatever the
# file says: it is the one signalled, not the number in the file. Once it is
# gone the lock is ours at once, with no fixed wait.
case_reused_pid() {
  sleep 60 &
  local canary=$!
  start_holder "$T/pid" || return
  printf '%s' "$canary" >"$T/pid"
  start_daemon || return
  log_has "$T/log" "] killing old dropmoatd process $HOLDER"
  log_lacks "$T/log" "killing old dropmoatd process $canary"
  wait_status "$HOLDER"
  expect_eq "status of the holder" 143 "$STATUS"
  kill -0 "$canary" 2>/dev/null || fail "the pid named in the file was signalled"
  expect_eq "pid file" "$DPID" "$(cat "$T/pid")"
  stop_daemon
  kill "$canary"
}

# The same without /proc (an empty tmpfs over it, in the daemon's own mount
# namespace): nothing in the protocol needs it.
case_no_proc() {
  sleep 60 &
  local canary=$! old
  printf '%s' "$canary" >"$T/pid"
  local noproc=(unshare -m --propagation private sh -c 'mount -t tmpfs none /proc && exec "$0" "$@"')
  "${noproc[@]}" "$DAEMON" -P "$T/pid" -S "$T/sock" 2>>"$T/old.log" &
  old=$!
  if ! wait_for 5 is_ready "$old" "$T/sock" || ! wait_for 5 pid_file_is "$T/pid" "$old"; then
    # Before Linux 6.6 (no fchmodat2) the C library sets a mode without
    # following links through /proc.
    if grep -q "] error: chmod(" "$T/old.log"; then
      kill "$canary"
      skip "this kernel has no fchmodat2: the socket's mode needs /proc"
    fi
    fail "daemon without /proc not ready"
    cat "$T/old.log"
    return
  fi
  log_has "$T/old.log" "names process $canary, which does not hold its lock: not signalling it"
  kill -0 "$canary" 2>/dev/null || fail "unrelated process $canary was signalled"
  "${noproc[@]}" "$DAEMON" -P "$T/pid" -S "$T/sock" 2>>"$T/log" &
  PID=$!
  wait_for 5 is_ready "$PID" "$T/sock" && wait_for 5 pid_file_is "$T/pid" "$PID" ||
    { fail "successor without /proc not ready"; return; }
  wait_status "$old"
  expect_eq "old status" 0 "$STATUS"
  log_has "$T/log" "] killing old dropmoatd process $old"
  log_has "$T/old.log" "] got SIGTERM"
  ban 127.0.0.1
  wait_for 5 has_line "$T/log" "won't block 127.0.0.1" || fail "successor does not answer"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
  [ -e "$T/sock" ] && fail "socket file left"
  [ -e "$T/pid" ] && fail "pid file left"
  kill "$canary"
}

# Two daemons started at the same moment, again and again: one stays, the
# one the pid file names, and the socket at the path is its own; the other
# ends with status 0. With an old instance running, and without.
case_racing_starts() {
  local round a b alive=() st
  for ((round = 0; round < 15; round++)); do
    "$DAEMON" -P "$T/pid" -S "$T/sock" 2>>"$T/a.log" &
    a=$!
    "$DAEMON" -P "$T/pid" -S "$T/sock" 2>>"$T/b.log" &
    b=$!
    wait_for 5 eval 'is_gone $a || is_gone $b' || { fail "round $round: both still run"; break; }
    if is_gone "$a"; then wait_status "$a"; PID=$b; else wait_status "$b"; PID=$a; fi
    expect_eq "round $round: status of the one that ended" 0 "$STATUS"
    wait_for 5 is_ready "$PID" "$T/sock" && wait_for 5 pid_file_is "$T/pid" "$(daemon_of "$PID")" ||
      { fail "round $round: the one left ($PID) does not hold the path and the pid file"; break; }
    # Every third round the survivor is the old instance of the next one.
    if [ $((round % 3)) -ne 2 ]; then
      stop_daemon
      expect_eq "round $round: status" 0 "$STATUS"
      [ -e "$T/sock" ] && { fail "round $round: socket file left"; break; }
    fi
  done
  is_gone "$PID" || stop_daemon
  cat "$T/a.log" "$T/b.log" >"$T/log"
  log_lacks "$T/log" "error"
}

# With -P "" there is no single-instance protection: a second daemon leaves
# the first running and puts its own socket at the path. Stopped, the first
# leaves the second's socket alone.
case_no_pid_file() {
  start_daemon -P "" || return
  local first=$PID
  mv "$T/log" "$T/first.log"
  start_daemon -P "" || return
  log_has "$T/log" "] deleted $T/sock"
  log_lacks "$T/log" "killing old"
  [ -e "$T/pid" ] && fail "pid file written"
  kill -0 "$first" 2>/dev/null || fail "first daemon ended"
  ban 127.0.0.1
  wait_for 5 has_line "$T/log" "won't block 127.0.0.1" || fail "second daemon does not answer"
  log_lacks "$T/first.log" "won't block"
  kill -INT "$first"
  wait_status "$first"
  expect_eq "first status" 0 "$STATUS"
  log_has "$T/first.log" "] socket file $T/sock is no longer this process's: left in place"
  log_lacks "$T/first.log" "deleted"
  ban 127.0.0.2
  wait_for 5 has_line "$T/log" "won't block 127.0.0.2" || fail "second daemon lost its socket"
  stop_daemon
  log_has "$T/log" "] deleted $T/sock"
}

case_pid_not_signalled() {
  sleep 60 &
  local canary=$! text
  # Only the first 11 bytes count: eleven zeros in front hide the canary.
  for text in "0" "-1" $'\n' "abc" "4294967297" "00000000000$canary"; do
    printf '%s' "$text" >"$T/pid"
    : >"$T/log"
    start_daemon || return
    log_has "$T/log" "names no other process"
    log_lacks "$T/log" "killing old"
    kill -0 "$canary" 2>/dev/null || { fail "canary gone after pid file [$text]"; return; }
    stop_daemon
  done
  # A pid file that another user owns, and a process of theirs holds: it is
  # not signalled, and the start fails once the wait is over.
  : >"$T/pid"
  chown 65534 "$T/pid"
  start_holder "$T/pid" setpriv --reuid=65534 --regid=65534 --clear-groups || return
  timeout -s KILL 10 "$DAEMON" -P "$T/pid" -S "$T/sock" 2>"$T/log"
  expect_eq "status with a foreign holder" 4 "$?"
  log_has "$T/log" "] error: pid file \"$T/pid\" is owned by user 65534: not signalling $HOLDER"
  log_has "$T/log" "] error: pid file \"$T/pid\" stays locked by process $HOLDER"
  kill -0 "$HOLDER" 2>/dev/null || fail "foreign holder signalled"
  kill "$HOLDER"
  # Anyone who may read the pid file may read-lock it: no instance holds it
  # then, and a fresh file takes its place; the locker is not signalled.
  rm -f "$T/pid"
  printf '%s' "$canary" >"$T/pid"
  start_holder_args=(-r)
  start_holder "$T/pid" setpriv --reuid=65534 --regid=65534 --clear-groups || return
  : >"$T/log"
  start_daemon || return
  log_has "$T/log" "] error: pid file \"$T/pid\" is read-locked by process $HOLDER, which is no dropmoatd: not signalling it"
  log_lacks "$T/log" "killing old"
  kill -0 "$HOLDER" 2>/dev/null || fail "reader signalled"
  kill -0 "$canary" 2>/dev/null || fail "canary signalled"
  stop_daemon
  [ -e "$T/pid" ] && fail "pid file left"
  start_holder_args=()
  kill "$HOLDER" "$canary"
}

case_planted_links() {
  printf 'precious' >"$T/target"
  # A symbolic link at the pid file's path is not followed.
  ln -s "$T/target" "$T/pid"
  timeout -s KILL 10 "$DAEMON" -P "$T/pid" -S "$T/sock" 2>"$T/log"
  expect_eq "status with a symbolic link" 4 "$?"
  log_has "$T/log" "error: open(\"$T/pid\") failed: Too many levels of symbolic links"
  # Nor is a hard link truncated.
  rm "$T/pid"
  ln "$T/target" "$T/pid"
  timeout -s KILL 10 "$DAEMON" -P "$T/pid" -S "$T/sock" 2>"$T/log"
  expect_eq "status with a hard link" 4 "$?"
  log_has "$T/log" "is not a regular file with one link"
  expect_eq "target" "precious" "$(cat "$T/target")"
  [ -e "$T/sock" ] && fail "socket created"
  # A symbolic link at the socket's path is removed, not followed, and the
  # mode and group changes reach the new socket, not the link's target.
  rm "$T/pid"
  chmod 600 "$T/target"
  ln -s "$T/target" "$T/sock"
  : >"$T/log"
  start_daemon -M 0666 -G 0 || return
  log_has "$T/log" "] deleted $T/sock"
  [ -S "$T/sock" ] || fail "no socket bound in place of the link"
  expect_eq "target mode" 600 "$(stat -c %a "$T/target")"
  expect_eq "socket mode" 666 "$(stat -c %a "$T/sock")"
  stop_daemon
  # In the foreground no log file is used at all; in the background a
  # symbolic link at the log file's path is not followed either.
  ln -s "$T/target" "$T/daemon.log"
  timeout -s KILL 10 "$DAEMON" -d -L "$T/daemon.log" -P "$T/pid" -S "$T/sock" 2>"$T/err"
  expect_eq "status with a symbolic link as log file" 5 "$?"
  expect_eq "target" "precious" "$(cat "$T/target")"
}

ignores_term() {  # PID
  local ign
  ign=$(awk '/^SigIgn:/ {print $2}' "/proc/$1/status" 2>/dev/null) && [ -n "$ign" ] &&
    [ $((0x$ign & 0x4000)) -ne 0 ]
}

# A holder that ignores SIGTERM and keeps the lock gets SIGKILL once the wait
# is over. A stale socket file is replaced (its "deleted" line) at once.
case_stubborn_old() {
  start_holder "$T/pid" sh -c "trap '' TERM && exec \"\$0\" \"\$@\"" || return
  wait_for 5 ignores_term "$HOLDER" || { fail "TERM not ignored"; return; }
  : >"$T/sock"
  start_daemon || return
  wait_status "$HOLDER"
  expect_eq "old status" 137 "$STATUS"
  log_has "$T/log" "] killing old dropmoatd process $HOLDER"
  log_has "$T/log" "] deleted $T/sock"
  log_lacks "$T/log" "kill -"
  expect_eq "pid file" "$DPID" "$(cat "$T/pid")"
  stop_daemon
}

# Something else put at the pid file's path while a successor waits for the
# old instance's lock (here a FIFO, while the old one is stopped and must be
# killed): the successor refuses the file, gives the socket path back to
# the old socket and ends with status 4, leaving no name of its own behind.
case_pid_file_replaced() {
  start_daemon || return
  local old=$PID ino
  ino=$(stat -c %i "$T/sock")
  kill -STOP "$old"
  "$DAEMON" -P "$T/pid" -S "$T/sock" 2>"$T/err" >/dev/null &
  local succ=$!
  wait_for 5 has_line "$T/err" "killing old dropmoatd process $old" || fail "successor never signalled"
  rm -f "$T/pid"
  mkfifo "$T/pid"
  wait_status "$succ"
  expect_eq "status of the successor" 4 "$STATUS"
  log_has "$T/err" "] error: pid file \"$T/pid\" is not a regular file with one link"
  expect_eq "socket at the path" "$ino" "$(stat -c %i "$T/sock" 2>/dev/null)"
  [ -p "$T/pid" ] || fail "the FIFO at the pid file's path was not left in place"
  expect_eq "names left in the directory" "" "$(ls -A "$T" | grep '^\.dropmoatd-')"
  wait_status "$old"
  expect_eq "old status" 137 "$STATUS"
}

# The capabilities the systemd unit leaves the daemon (its bounding set,
# with no new privileges) are enough for everything it does: the socket's
# group and mode, a real iptables rule, the takeover of an old instance.
case_unit_capabilities() {
  need_iptables
  local unit caps c
  unit=$(dirname "$0")/../../packaging/dropmoatd.service.in
  caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$unit")
  [ -n "$caps" ] || { fail "no CapabilityBoundingSet in $unit"; return; }
  local bset=-all
  for c in $caps; do
    c=${c#CAP_}
    bset+=",+${c,,}"
  done
  local run=(setpriv --no-new-privs --bounding-set "$bset")
  "${run[@]}" "$DAEMON" -P "$T/pid" -S "$T/sock" -M 0660 -G 4242 2>>"$T/log" >>"$T/tool.out" &
  local old=$!
  wait_for 5 is_ready "$old" "$T/sock" || { fail "sandboxed daemon not ready"; cat "$T/log"; return; }
  expect_eq "socket group and mode" "4242 660" "$(stat -c '%g %a' "$T/sock")"
  ban 198.18.0.3
  wait_for 5 has_line "$T/log" "blocked 198.18.0.3" || fail "no blocked line"
  wait_for 5 tools_done || fail "iptables still running"
  expect_eq "rules" "-A PREROUTING -s 198.18.0.3/32 -j DROP" "$(raw_rules PREROUTING)"
  mv "$T/log" "$T/old.log"
  "${run[@]}" "$DAEMON" -P "$T/pid" -S "$T/sock" 2>>"$T/log" >>"$T/tool.out" &
  PID=$!
  wait_for 5 is_ready "$PID" "$T/sock" || { fail "second sandboxed daemon not ready"; return; }
  wait_status "$old"
  expect_eq "old status" 0 "$STATUS"
  log_has "$T/old.log" "] got SIGTERM"
  log_lacks "$T/old.log" "error"
  log_lacks "$T/log" "error"
  expect_eq "pid file" "$PID" "$(cat "$T/pid")"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# The daemon as the unit starts it, with the group that the shipped
# sysusers.d file makes (systemd-sysusers, into a scratch root): members of
# dropmoat may ask for bans, other users may not, and each line names the
# sender.
case_unit_socket() {
  command -v systemd-sysusers >/dev/null || skip "no systemd-sysusers"
  local here args gid
  here=$(dirname "$0")/../../packaging
  mkdir -p "$T/root/etc"
  systemd-sysusers --root="$T/root" "$here/dropmoat.sysusers" >/dev/null 2>&1 ||
    { fail "systemd-sysusers"; return; }
  gid=$(awk -F: '$1 == "dropmoat" {print $3}' "$T/root/etc/group")
  [ -n "$gid" ] || { fail "no group dropmoat made"; return; }
  mount --bind "$T/root/etc/group" /etc/group || { fail "bind mount over /etc/group"; return; }
  # The unit's arguments, with this case's pid file and socket.
  args=$(sed -n 's/^ExecStart=[^ ]* //p' "$here/dropmoatd.service.in" |
    sed "s|-P /run/dropmoat.pid|-P $T/pid|; s|-S /run/dropmoat.sock|-S $T/sock|")
  # shellcheck disable=SC2086
  "$DAEMON" $args 2>>"$T/log" >>"$T/tool.out" &
  PID=$!
  wait_for 5 is_ready "$PID" "$T/sock" || { fail "daemon not ready with [$args]"; return; }
  expect_eq "socket group and mode" "$gid 660" "$(stat -c '%g %a' "$T/sock")"
  setpriv --reuid=65534 --regid=65534 --groups="$gid" "$CLIENT" -S "$T/sock" 127.0.0.2 2>"$T/err"
  expect_eq "status for a member of dropmoat" 0 "$?"
  setpriv --reuid=65534 --regid=65534 --clear-groups "$CLIENT" -S "$T/sock" 127.0.0.3 2>"$T/err"
  expect_eq "status for another user" 3 "$?"
  wait_for 5 has_line "$T/log" "] won't block 127.0.0.2 from uid 65534 pid " || fail "no line for the member"
  log_lacks "$T/log" "127.0.0.3"
  stop_daemon
}

# Root without CAP_KILL and CAP_CHOWN: signalling another user's process
# that holds the lock fails (logged, TERM and then KILL), and the start ends
# with status 4; changing the socket's group fails with status 7, and the
# socket is not put at the path half set up.
case_no_capabilities() {
  : >"$T/pid"
  chmod 666 "$T/pid"
  start_holder "$T/pid" setpriv --reuid=65534 --regid=65534 --clear-groups || return
  timeout -s KILL 10 setpriv --bounding-set -kill,-chown "$DAEMON" -P "$T/pid" -S "$T/sock" 2>"$T/log"
  expect_eq "status" 4 "$?"
  log_has "$T/log" "] killing old dropmoatd process $HOLDER"
  log_has "$T/log" "] kill -TERM $HOLDER failed: Operation not permitted"
  log_has "$T/log" "] kill -KILL $HOLDER failed: Operation not permitted"
  log_has "$T/log" "] error: pid file \"$T/pid\" stays locked by process $HOLDER"
  kill -0 "$HOLDER" 2>/dev/null || fail "holder gone"
  kill "$HOLDER"
  timeout -s KILL 10 setpriv --bounding-set -chown "$DAEMON" -P "" -S "$T/sock" -M 0640 -G 4242 \
    2>"$T/log"
  expect_eq "status" 7 "$?"
  log_has "$T/log" "] error: chown($T/sock, -1, 4242) failed: Operation not permitted"
  [ -e "$T/sock" ] && fail "socket put at the path without its group"
  expect_eq "files left" "holder.out log pid" "$(ls "$T" | tr '\n' ' ' | sed 's/ $//')"
  # A group id above the largest int is shown as it is.
  timeout -s KILL 10 setpriv --bounding-set -chown "$DAEMON" -P "" -S "$T/sock" -G 4000000000 \
    2>"$T/log"
  expect_eq "status" 7 "$?"
  log_has "$T/log" "] error: chown($T/sock, -1, 4000000000) failed: Operation not permitted"
}

# A directory where the socket should go: the socket, made under its
# temporary name, cannot replace it (status 4), and is removed again.
case_bind_fails() {
  mkdir "$T/sock"
  timeout -s KILL 10 "$DAEMON" -P "$T/pid" -S "$T/sock" 2>"$T/log"
  expect_eq "status" 4 "$?"
  log_has "$T/log" "] error: rename(\".dropmoatd-"
  log_has "$T/log" "\", \"$T/sock\") failed: Is a directory"
  [ -d "$T/sock" ] || fail "directory gone"
  expect_eq "files left" "log pid sock" "$(ls "$T" | tr '\n' ' ' | sed 's/ $//')"
  # A directory that does not exist: bind fails.
  timeout -s KILL 10 "$DAEMON" -P "" -S "$T/no/sock" 2>"$T/log"
  expect_eq "status" 4 "$?"
  log_has "$T/log" "] error: bind($T/no/sock) failed: No such file or directory"
}

# Descriptors from 3 up that the starter left open are closed before
# anything else; the daemon's own sockets and its pid file (held open for
# its lock) are then the only ones above 2.
case_inherited_fds() {
  # 300: above the 255 that a start without a call closing them all reaches.
  start_daemon 7>"$T/seven" 300>"$T/high" || return
  local fd others=""
  for fd in /proc/"$DPID"/fd/*; do
    fd=${fd##*/}
    [ "$fd" -le 2 ] && continue
    case $(readlink "/proc/$DPID/fd/$fd") in
      socket:*|"$T/pid") ;;
      *) others+=" $fd" ;;
    esac
  done
  expect_eq "descriptors above 2 other than sockets and the pid file" "" "$others"
  # The daemon's own: the ban socket, the watch on the host's addresses and
  # the pid file.
  expect_eq "descriptors above 2" 3 "$(ls /proc/"$DPID"/fd | awk '$1 > 2' | wc -l)"
  stop_daemon
}

# Standard descriptors that the starter closed get /dev/null before anything
# is opened, so neither the pid file (with a stale pid: the "killing old"
# line is written while it is open) nor the socket takes their numbers; the
# open ones stay as inherited.
case_closed_std_fds() {
  printf 'input' >"$T/in"
  local closed fd redir dead want names=(in out err)
  for closed in "2" "1 2" "0 1 2"; do
    sh -c 'exit 0' &
    dead=$!
    wait "$dead"
    printf '%s' "$dead" >"$T/pid"
    redir='<"$T/in" >"$T/out" 2>"$T/err"'
    for fd in $closed; do redir+=" $fd>&-"; done
    # Through env: bash itself would run an image the kernel refuses and
    # leave the script open on a closed descriptor 2; the C library's
    # fallback (sh) does not.
    eval "env \"\$DAEMON\" -P \"\$T/pid\" -S \"\$T/sock\" $redir &"
    PID=$!
    wait_for 5 is_ready "$PID" "$T/sock" || { fail "closed $closed: daemon not ready"; return; }
    DPID=$(daemon_of "$PID")
    expect_eq "closed $closed: pid file" "$DPID" "$(cat "$T/pid")"
    for fd in 0 1 2; do
      case " $closed " in
        *" $fd "*) want=/dev/null ;;
        *) want=$T/${names[fd]} ;;
      esac
      expect_eq "closed $closed: descriptor $fd" "$want" "$(readlink "/proc/$DPID/fd/$fd")"
    done
    stop_daemon
    expect_eq "closed $closed: status" 0 "$STATUS"
  done
}

# SIGTERM before the handlers exist kills the daemon by its default action:
# no line, no file. A FIFO as log file holds the start-up in its open.
case_term_during_startup() {
  mkfifo "$T/fifo"
  "$DAEMON" -d -L "$T/fifo" -P "$T/pid" -S "$T/sock" 2>"$T/err" &
  local pid=$! nr
  in_open() { read -r nr _ <"/proc/$pid/syscall" && [ "$nr" = 257 ]; }
  wait_for 5 in_open || fail "never blocked opening the FIFO"
  kill -TERM "$pid"
  wait_status "$pid"
  expect_eq "status" 143 "$STATUS"
  expect_eq "stderr" "" "$(cat "$T/err")"
  [ -e "$T/pid" ] && fail "pid file created"
  [ -e "$T/sock" ] && fail "socket file created"
  true
}

case_signals() {
  local sig
  for sig in INT HUP TERM; do
    rm -f "$T/log"
    start_daemon || return
    kill -"$sig" "$PID"
    wait_status "$PID"
    expect_eq "status after SIG$sig" 0 "$STATUS"
    log_has "$T/log" "] got SIG$sig"
    if [ "$sig" = TERM ]; then
      [ -S "$T/sock" ] || fail "SIGTERM removed the socket file"
      [ -f "$T/pid" ] || fail "SIGTERM removed the pid file"
      log_lacks "$T/log" "deleted"
    else
      [ -e "$T/sock" ] && fail "SIG$sig left the socket file"
      [ -e "$T/pid" ] && fail "SIG$sig left the pid file"
      log_has "$T/log" "] deleted $T/sock"
      log_has "$T/log" "] deleted $T/pid"
    fi
    rm -f "$T/sock" "$T/pid"
  done
}

case_background() {
  mkdir "$T/start"
  # -L is taken from the starting directory, -P and -S from "/".
  (cd "$T/start" && exec timeout -s KILL 10 "$DAEMON" -d -W 198.18.0.7 -L rel.log -P "${T#/}/pid" -S "${T#/}/sock" \
    2>"$T/err" >"$T/out")
  expect_eq "starting process status" 0 "$?"
  wait_for 5 eval '[ -s "$T/pid" ]' || { fail "no pid file"; return; }
  PID=$(cat "$T/pid")
  wait_for 5 is_ready "$PID" "$T/sock" || { fail "detached daemon not ready"; return; }
  [ -f "$T/start/rel.log" ] || fail "log file not in the starting directory"
  log_has "$T/err" "] whitelisted 198.18.0.7"
  log_lacks "$T/start/rel.log" "whitelisted"
  expect_eq "session leader" "$PID" "$(ps -o sid= -p "$PID" | tr -d ' ')"
  expect_eq "working directory" "/" "$(readlink "/proc/$PID/cwd")"
  expect_eq "stdin" "/dev/null" "$(readlink "/proc/$PID/fd/0")"
  expect_eq "stderr" "$T/start/rel.log" "$(readlink "/proc/$PID/fd/2")"
  ban 127.0.0.1
  wait_for 5 has_line "$T/start/rel.log" "won't block 127.0.0.1" || fail "no line in the log file"
  kill -INT "$PID"
  wait_for 5 is_gone "$PID" || fail "daemon did not stop"
  log_has "$T/start/rel.log" "] got SIGINT"
  log_has "$T/start/rel.log" "] deleted ${T#/}/sock"
  [ -e "$T/sock" ] && fail "socket file left"
  # Failures after detaching: the starting process waits for the detached
  # one and ends with its status, showing its message; the log file has it
  # too. A pid file that cannot be made, a socket that cannot be bound; and
  # the same when the daemon was started with SIGCHLD ignored, where the
  # system would reap the detached process before its status is read (the
  # plain program, since a launcher's shell may set SIGCHLD on its way; the
  # BSD runs' bsd_daemon.sh only execs the test kernel).
  local row pidf sock want ign prog
  for row in "$T/no/such/dir/pid|$T/sock|error: open(\"$T/no/such/dir/pid\") failed: No such file or directory|" \
             "$T/pid|$T/no/sock|error: bind($T/no/sock) failed: No such file or directory|" \
             "$T/pid|$T/no/sock|error: bind($T/no/sock) failed: No such file or directory|--ignore-signal=CHLD"; do
    IFS='|' read -r pidf sock want ign <<<"$row"
    rm -f "$T/bg.log" "$T/err"
    prog=$DAEMON
    [ -n "$ign" ] && [ -z "$BSD" ] && prog=$DAEMON.elf
    timeout -s KILL 10 env $ign "$prog" -d -L "$T/bg.log" -P "$pidf" -S "$sock" 2>"$T/err" >"$T/out"
    expect_eq "starting process status for [$want] ${ign:-}" 4 "$?"
    log_has "$T/err" "] $want"
    log_has "$T/bg.log" "] $want"
    [ -s "$T/out" ] && fail "stdout written"
  done
  [ -e "$T/sock" ] && fail "socket made after a failure"
  true
}

# Each case leads a session of its own (and so a process group of its own),
# it and the daemons it starts: a daemon that signals its process group, or
# process 0, ends its own case, never the test runner and the cases beside.
case_own_session() {
  expect_eq "session of the case" 1 "$(ps -o sid= -p "$BASHPID" | tr -d ' ')"
  start_daemon || return
  expect_eq "session of the daemon" 1 "$(ps -o sid= -p "$PID" | tr -d ' ')"
  expect_eq "process group of the daemon" 1 "$(ps -o pgid= -p "$PID" | tr -d ' ')"
  stop_daemon
}

case_empty_datagram() {
  start_daemon || return
  "$SEND" "$T/sock" 0 || fail "send_dgram failed"
  wait_status "$PID"
  expect_eq "status" 6 "$STATUS"
  log_has "$T/log" "] error: impossible eof"
  [ -S "$T/sock" ] || fail "socket file removed"
  [ -f "$T/pid" ] || fail "pid file removed"
  # Bans decided before the empty datagram, some of them still queued behind
  # the running tools, each get their line before the end: "blocked" or
  # "not started".
  need_iptables
  failing_tool 0.4 || { fail "bind mount"; return; }
  : >"$T/log"
  start_daemon || return
  local addrs=() i ip
  for ((i = 1; i <= 20; i++)); do addrs+=("198.18.4.$((i * 4))"); done
  ban "${addrs[@]}"
  "$SEND" "$T/sock" 0 || fail "send_dgram failed"
  wait_status "$PID"
  expect_eq "status with bans queued" 6 "$STATUS"
  for ip in "${addrs[@]}"; do
    expect_eq "lines for $ip" 1 \
      "$(grep -cE "] (blocked $ip|error: ban of $ip failed: iptables not started: the daemon is stopping)\$" "$T/log")"
  done
}

# Sizes but 4 and 16 are reported with the datagram's whole length; 16
# bytes (all 7f) are an IPv6 request, whatever the ban's outcome here.
case_odd_sizes() {
  start_daemon || return
  local size
  for size in 3 5 6 16 17 18 100 1; do "$SEND" "$T/sock" "$size"; done
  ban 127.0.0.1
  wait_for 5 has_line "$T/log" "won't block 127.0.0.1" || fail "loop did not go on"
  expect_eq "size lines" "3
6
18
100
1" "$(sed -n 's/.*] error: read unexpected size of \([0-9]*\): .*/\1/p' "$T/log")"
  log_has "$T/log" " 7f7f:7f7f:7f7f:7f7f:7f7f:7f7f:7f7f:7f7f"
  # 5 and 17 bytes are networks: the length byte 0x7f is too long for
  # IPv4, and a /127 for IPv6, whose last bit is cleared.
  log_has "$T/log" "] error: 127.127.127.127/127 is no network: an IPv4 prefix is at most 32 bits long"
  log_has "$T/log" "] blocked 7f7f:7f7f:7f7f:7f7f:7f7f:7f7f:7f7f:7f7e/127"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

case_socket_mode_group() {
  printf 'root:x:0:\ne2egroup:x:4242:\n' >"$T/group"
  mount --bind "$T/group" /etc/group || { fail "bind mount over /etc/group"; return; }
  local group mode expect_gid
  for row in "e2egroup 0660 4242" "12abc 0600 12" "0 0777 0" "- 1777 0"; do
    read -r group mode expect_gid <<<"$row"
    if [ "$group" = - ]; then start_daemon -M "$mode" || return
    else start_daemon -M "$mode" -G "$group" || return; fi
    expect_eq "mode for -M $mode" "${mode: -3}" "$(stat -c %a "$T/sock")"
    expect_eq "group for -G $group" "$expect_gid" "$(stat -c %g "$T/sock")"
    stop_daemon
  done
  # A start that fails on its group leaves the running instance alone: its
  # socket stays at the path and answers, and no half set-up socket is left.
  start_daemon -M 0600 || return
  timeout -s KILL 10 "$DAEMON" -P "$T/pid" -S "$T/sock" -M 0640 -G nosuchgroup 2>"$T/err"
  expect_eq "status for a missing group" 6 "$?"
  log_has "$T/err" "] error: group nosuchgroup not found: "
  expect_eq "mode of the running instance's socket" 600 "$(stat -c %a "$T/sock")"
  ban 127.0.0.1
  wait_for 5 has_line "$T/log" "won't block 127.0.0.1" || fail "running instance lost its socket"
  expect_eq "files left" "err group log pid sock tool.out" "$(ls "$T" | tr '\n' ' ' | sed 's/ $//')"
  stop_daemon
}

# A successor keeps the mode and group of the socket it replaces unless its
# own command line gives -M or -G (each decides on its own): an instance
# started by hand without them never opens the socket wider than the one
# it took over from. A file at the path that is no socket gives nothing.
case_takeover_keeps_access() {
  printf 'root:x:0:\ne2egroup:x:4242:\n' >"$T/group"
  mount --bind "$T/group" /etc/group || { fail "bind mount over /etc/group"; return; }
  local row args mode gid old
  for row in "|660|4242" "-M 0600|600|4242" "-G 0|660|0" "-M 0777 -G 0|777|0" "-G e2egroup|660|4242"; do
    IFS='|' read -r args mode gid <<<"$row"
    start_daemon -M 0660 -G e2egroup || return
    old=$PID
    # shellcheck disable=SC2086
    start_daemon $args || return
    wait_status "$old"
    expect_eq "mode after a takeover with [$args]" "$mode" "$(stat -c %a "$T/sock")"
    expect_eq "group after a takeover with [$args]" "$gid" "$(stat -c %g "$T/sock")"
    stop_daemon
  done
  log_has "$T/log" "] keeping mode 0660 of the socket it replaces (no -M)"
  log_has "$T/log" "] keeping group 4242 of the socket it replaces (no -G)"
  # A plain restart keeps what it would have made anyway, without a word.
  : >"$T/log"
  start_daemon || return
  old=$PID
  start_daemon || return
  wait_status "$old"
  expect_eq "mode after a plain restart" 777 "$(stat -c %a "$T/sock")"
  log_lacks "$T/log" "keeping"
  stop_daemon
  : >"$T/log"
  install -m 0600 -g 4242 /dev/null "$T/sock"
  start_daemon || return
  expect_eq "mode over a plain file" 777 "$(stat -c %a "$T/sock")"
  expect_eq "group over a plain file" 0 "$(stat -c %g "$T/sock")"
  log_lacks "$T/log" "keeping"
  stop_daemon
}

case_not_root() {
  mkdir -m 777 "$T/w"
  # The image's launcher keeps its loader in TMPDIR when no zav can be run;
  # root's HOME, and a build directory below a private one, are closed to
  # uid 65534.
  mkdir -m 1777 "$T/tmp"
  cp "$DAEMON" "$T/dropmoatd"
  chmod 755 "$T/dropmoatd"
  # Under the test kernel the daemon is a script that starts the kernel,
  # the loader and the image of the build tree: copies of them here, where
  # uid 65534 can reach them wherever the build tree lies.
  if [ -n "$BSD" ]; then
    mkdir -p "$T/bsdrun"
    local f
    for f in "$DROPMOAT_BSD_KERNEL" "$DROPMOAT_BSD_ZAV" "$DROPMOAT_BSD_IMAGE" \
      ${DROPMOAT_BSD_PROGRAM:+"$DROPMOAT_BSD_PROGRAM"}; do
      cp "$f" "$T/bsdrun/" || { fail "copy of $f"; return; }
    done
    chmod -R a+rX "$T/bsdrun"
    export DROPMOAT_BSD_KERNEL=$T/bsdrun/${DROPMOAT_BSD_KERNEL##*/}
    export DROPMOAT_BSD_ZAV=$T/bsdrun/${DROPMOAT_BSD_ZAV##*/}
    export DROPMOAT_BSD_IMAGE=$T/bsdrun/${DROPMOAT_BSD_IMAGE##*/}
    if [ -n "${DROPMOAT_BSD_PROGRAM:-}" ]; then
      export DROPMOAT_BSD_PROGRAM=$T/bsdrun/${DROPMOAT_BSD_PROGRAM##*/}
    fi
  fi
  (cd "$T/w" && TMPDIR=$T/tmp exec timeout -s KILL 10 setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$T/dropmoatd" -d -W 198.18.0.7 -L "$T/w/log" -P "$T/w/pid" -S "$T/w/sock" 2>"$T/err" >"$T/out")
  expect_eq "status" 2 "$?"
  # The -W line comes first: options are read before the root check.
  sed -n 1p "$T/err" | grep -qF "] whitelisted 198.18.0.7" || fail "no whitelisted line first"
  sed 1d "$T/err" >"$T/err.rest"
  expect_usage_after "stderr" "$T/err.rest" $'error: need root privileges\n'
  expect_eq "files created" "" "$(ls -A "$T/w")"
}

case_long_sockname() {
  # 107 bytes fit the socket address; 108 do not and are refused up front.
  local dir="$T/d" path
  mkdir -p "$dir"
  path="$dir/$(printf '%*s' $((107 - ${#dir} - 1)) '' | tr ' ' s)"
  expect_eq "length" 107 "${#path}"
  "$DAEMON" -P "$T/pid" -S "$path" 2>>"$T/log" &
  PID=$!
  wait_for 5 is_ready "$PID" "$path" || fail "a 107-byte path did not work"
  stop_daemon
  rm -f "$T/pid"
  timeout -s KILL 10 "$DAEMON" -P "$T/pid" -S "${path}x" 2>"$T/err"
  expect_eq "status for 108 bytes" 4 "$?"
  log_has "$T/err" "error: socket path \"${path}x\" is 108 bytes long"
  [ -e "$T/pid" ] && fail "pid file created for a path that cannot work"
  expect_eq "files" "" "$(ls -A "$dir")"
}

# With -U every decision line ends with the sender's uid and pid, as the
# kernel vouches for them; without it no line names a sender.
case_sender() {
  need_iptables
  mount --bind "$RECORDER" "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  sender
}
# The end of a decision line for the sender UID, PID: FreeBSD's kernel
# tells no pid.
sender_words() {  # UID PID
  if [ "$BSD" = freebsd ]; then echo "from uid $1"; else echo "from uid $1 pid $2"; fi
}
sender() {
  start_daemon -U -M 0666 || return
  local p
  setpriv --reuid=65534 --regid=65534 --clear-groups "$CLIENT" -S "$T/sock" 127.0.0.1 198.18.0.1 &
  p=$!
  wait "$p" || fail "client as uid 65534 exited $?"
  "$CLIENT" -S "$T/sock" 198.18.0.1 &
  local q=$!
  wait "$q"
  wait_for 5 has_line "$T/log" "] already blocked 198.18.0.1" || fail "no line for the repeat"
  local line
  # Whole lines: the sender's words end them.
  for line in "] won't block 127.0.0.1 $(sender_words 65534 "$p")" "] blocked 198.18.0.1 $(sender_words 65534 "$p")" \
    "] already blocked 198.18.0.1 $(sender_words 0 "$q")"; do
    sed 's/^[^]]*//' "$T/log" | grep -qxF -- "$line" || fail "$T/log lacks the line [$line]"
  done
  # Bad sizes keep their line as it is.
  "$SEND" "$T/sock" 6
  wait_for 5 has_line "$T/log" "read unexpected size of 6: " || fail "no line for 6 bytes"
  expect_eq "senders on the size line" "" "$(grep 'read unexpected size of 6' "$T/log" | grep 'from uid')"
  stop_daemon
  : >"$T/log"
  start_daemon || return
  ban 127.0.0.1
  wait_for 5 has_line "$T/log" "] won't block 127.0.0.1" || fail "no line without -U"
  log_lacks "$T/log" " from uid "
  stop_daemon
}

case_client() {
  "$CLIENT" -h >"$T/help"
  expect_eq "-h status" 0 "$?"
  log_has "$T/help" "never answers"
  # No socket file at all, then a socket file that nobody reads any more.
  "$CLIENT" -S "$T/sock" 198.18.0.1 2>"$T/err"
  expect_eq "status without a socket" 2 "$?"
  log_has "$T/err" "is dropmoatd running?"
  start_daemon -M 0600 || return
  # A bad address anywhere in the list: status 1 and nothing sent at all.
  "$CLIENT" -S "$T/sock" 198.18.0.1 1.2.3.4/33 2>"$T/err"
  expect_eq "status for a bad address" 1 "$?"
  log_has "$T/err" '"1.2.3.4/33"'
  # A socket that the user may not write to.
  setpriv --reuid=65534 --regid=65534 --clear-groups "$CLIENT" -S "$T/sock" 198.18.0.1 2>"$T/err"
  expect_eq "status without write permission" 3 "$?"
  log_has "$T/err" "may not write to \"$T/sock\""
  "$CLIENT" -S "$T/sock" 127.0.0.1
  expect_eq "status for a request sent" 0 "$?"
  wait_for 5 has_line "$T/log" "won't block 127.0.0.1" || fail "request not received"
  log_lacks "$T/log" "198.18.0.1"
  kill -TERM "$PID"
  wait_status "$PID"
  "$CLIENT" -S "$T/sock" 198.18.0.1 2>"$T/err"
  expect_eq "status for a socket left behind" 2 "$?"
  log_has "$T/err" "is dropmoatd running?"
  "$CLIENT" 2>/dev/null
  expect_eq "status without an address" 64 "$?"
}

# A client blocked on the full queue of a socket that a new one replaces
# at the path, and that is then shut for reading (an old instance whose
# successor has the path, past its drain): its send fails with EPIPE, and
# it sends once more by the path, which reaches the new socket. Python
# plays the two instances.
case_client_resend() {
  python3 - "$T/sock" "$CLIENT" >"$T/out" 2>&1 <<'PY'
import os, socket, subprocess, sys, time
path, client = sys.argv[1], sys.argv[2]
old = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
old.bind(path)
filler = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
filler.setblocking(False)
try:
    for _ in range(100000):
        filler.sendto(bytes(4), path)
except BlockingIOError:
    pass
p = subprocess.Popen([client, "-S", path, "198.51.100.1"], stderr=subprocess.PIPE)
# Blocked in sendto (system call 44) on the old socket's full queue.
for _ in range(250):
    try:
        if open("/proc/%d/syscall" % p.pid).read().split()[0] == "44":
            break
    except (OSError, IndexError):
        pass
    time.sleep(0.02)
else:
    print("client never blocked")
new = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
new.bind(path + ".new")
os.rename(path + ".new", path)
old.shutdown(socket.SHUT_RD)
old.recv(16)  # room: the blocked sender wakes and finds the socket shut
new.settimeout(5)
try:
    got = new.recv(16).hex()
except socket.timeout:
    got = "nothing"
print(("status %d new socket got %s %s" % (p.wait(5), got, p.stderr.read().decode())).strip())
PY
  expect_eq "client through the replacement" "status 0 new socket got c6336401" "$(cat "$T/out")"
}

# --- the nftables set back-end ----------------------------------------------

# nft's own listing of our sets' elements ("elements = { ... }"), the
# reader nobody here wrote, without each element's counter.
nft_elements() {  # SET
  nft list set inet dropmoat "$1" | sed -n 's/^[[:space:]]*elements = { \(.*\) }$/\1/p' |
    sed 's/ counter packets [0-9]* bytes [0-9]*//g'
}

# The IPv4 addresses of SET, sorted, on one line (nft breaks long lists).
set_addrs4() {  # SET
  nft list set inet dropmoat "$1" | grep -oE '[0-9]+(\.[0-9]+){3}' | sort | xargs
}

# A peer with two IPv4 and two IPv6 addresses behind a veth pair; each
# attempt picks its source address by a host route to ours.
make_dual_peer() {
  unshare -n sleep 120 &
  PEER=$!
  wait_for 5 eval '[ "$(readlink /proc/$PEER/ns/net)" != "$(readlink /proc/self/ns/net)" ]' || return 1
  ip link add nftsrv type veth peer name nftpeer netns "$PEER" || return 1
  ip addr add 10.89.0.1/24 dev nftsrv && ip addr add 2001:db8:89::1/64 dev nftsrv nodad &&
    ip link set nftsrv up || return 1
  nsenter -t "$PEER" -n sh -c 'ip link set lo up &&
    ip addr add 10.89.0.2/24 dev nftpeer && ip addr add 10.89.0.3/24 dev nftpeer &&
    ip addr add 2001:db8:89::2/64 dev nftpeer nodad && ip addr add 2001:db8:89::3/64 dev nftpeer nodad &&
    ip link set nftpeer up' || return 1
  # Fixed neighbours: a banned source's neighbour solicitations are dropped
  # too, and would leave the peer unable to reach us from its other address.
  local ours theirs a
  ours=$(ip -o link show nftsrv | sed -n 's|.* link/ether \([0-9a-f:]*\) .*|\1|p')
  theirs=$(nsenter -t "$PEER" -n ip -o link show nftpeer | sed -n 's|.* link/ether \([0-9a-f:]*\) .*|\1|p')
  nsenter -t "$PEER" -n ip -6 neigh replace 2001:db8:89::1 lladdr "$ours" dev nftpeer nud permanent || return 1
  for a in 2001:db8:89::2 2001:db8:89::3; do
    ip -6 neigh replace "$a" lladdr "$theirs" dev nftsrv nud permanent || return 1
  done
}
# One TCP connection from the peer's SRC to port 7070 of DST, where
# tcp_listen accepts: "connected", or "silence" when nothing came back
# within a second.
tcp_from() {  # SRC DST
  nsenter -t "$PEER" -n ip route replace "$2" dev nftpeer src "$1" || { echo "no route"; return; }
  nsenter -t "$PEER" -n timeout 1 bash -c "exec 3<>/dev/tcp/$2/7070" 2>"$T/connect.err"
  case $? in
    0) echo connected ;;
    124) echo silence ;;
    *) cat "$T/connect.err" ;;
  esac
}
# Connection tracking entries whose source is ADDR (IPv6 in the kernel's
# full form, as /proc/net/nf_conntrack prints it).
tracked() {  # ADDR
  grep -c " src=$1 " /proc/net/nf_conntrack || true
}

# Banned IPv4 and IPv6 sources are dropped before connection tracking: the
# peer's banned addresses get no answer and leave no conntrack entry, its
# other addresses connect and are tracked; nft lists exactly the bans.
case_nftset_drop() {
  need_nft
  [ -r /proc/net/nf_conntrack ] || skip "no /proc/net/nf_conntrack"
  make_dual_peer || { fail "making the peer"; return; }
  # A rule that needs connection tracking, so that it runs at all here.
  nft add table inet ctwatch &&
    nft add chain inet ctwatch input '{ type filter hook input priority 0; }' &&
    nft add rule inet ctwatch input ct state new counter || { fail "ctwatch table"; return; }
  "$TCP_LISTEN" 7070 &
  wait_for 5 eval 'grep -q ":1B9E " /proc/net/tcp6' || fail "listener not ready"
  start_daemon -B nftset -R "$T/bans.rec" || return
  ban 10.89.0.2 2001:db8:89::2
  wait_for 5 has_line "$T/log" "] blocked 2001:db8:89::2" || fail "no blocked line"
  log_has "$T/log" "] blocked 10.89.0.2"
  expect_eq "banned IPv4" silence "$(tcp_from 10.89.0.2 10.89.0.1)"
  expect_eq "banned IPv6" silence "$(tcp_from 2001:db8:89::2 2001:db8:89::1)"
  expect_eq "other IPv4" connected "$(tcp_from 10.89.0.3 10.89.0.1)"
  expect_eq "other IPv6" connected "$(tcp_from 2001:db8:89::3 2001:db8:89::1)"
  expect_eq "tracked from banned IPv4" 0 "$(tracked 10.89.0.2)"
  expect_eq "tracked from banned IPv6" 0 "$(tracked 2001:0db8:0089:0000:0000:0000:0000:0002)"
  expect_eq "tracked from other IPv4" 1 "$(tracked 10.89.0.3)"
  expect_eq "tracked from other IPv6" 1 "$(tracked 2001:0db8:0089:0000:0000:0000:0000:0003)"
  expect_eq "banned4" "10.89.0.2" "$(nft_elements banned4)"
  expect_eq "banned6" "2001:db8:89::2" "$(nft_elements banned6)"
  nft list chain inet dropmoat prerouting >"$T/chain"
  log_has "$T/chain" "type filter hook prerouting priority raw; policy accept;"
  local dropped
  dropped=$(sed -n 's/.*ip saddr @banned4 counter packets \([0-9]*\) .*/\1/p' "$T/chain")
  [ "${dropped:-0}" -gt 0 ] || fail "the IPv4 rule dropped no packet"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# The peer of make_dual_peer gets two IPv4 networks of its own,
# 10.90.0.2 and 10.90.1.2 (routed to it from here), and two IPv6 ones,
# 2001:db8:90:1::2 and 2001:db8:90:2::2, with fixed neighbours as there.
add_peer_networks() {
  nsenter -t "$PEER" -n sh -c 'ip addr add 10.90.0.2/32 dev nftpeer && ip addr add 10.90.1.2/32 dev nftpeer &&
    ip addr add 2001:db8:90:1::2/128 dev nftpeer nodad && ip addr add 2001:db8:90:2::2/128 dev nftpeer nodad' ||
    return 1
  ip route add 10.90.0.0/16 dev nftsrv && ip -6 route add 2001:db8:90::/48 dev nftsrv || return 1
  local theirs a
  theirs=$(nsenter -t "$PEER" -n ip -o link show nftpeer | sed -n 's|.* link/ether \([0-9a-f:]*\) .*|\1|p')
  for a in 10.90.0.2 10.90.1.2; do
    ip neigh replace "$a" lladdr "$theirs" dev nftsrv nud permanent || return 1
  done
  for a in 2001:db8:90:1::2 2001:db8:90:2::2; do
    ip -6 neigh replace "$a" lladdr "$theirs" dev nftsrv nud permanent || return 1
  done
}

# A network ban drops every peer inside it before connection tracking and
# no peer outside it, with the set back-end and with iptables alike; a
# network that holds the host's own address is refused, naming it; an
# address inside a banned network is already blocked; list shows the
# networks and unban lifts one.
case_network_drop() {
  need_nft
  need_ip6tables
  [ -r /proc/net/nf_conntrack ] || skip "no /proc/net/nf_conntrack"
  make_dual_peer && add_peer_networks || { fail "making the peer"; return; }
  nft add table inet ctwatch &&
    nft add chain inet ctwatch input '{ type filter hook input priority 0; }' &&
    nft add rule inet ctwatch input ct state new counter || { fail "ctwatch table"; return; }
  "$TCP_LISTEN" 7070 &
  wait_for 5 eval 'grep -q ":1B9E " /proc/net/tcp6' || fail "listener not ready"
  local backend
  # iptables first: its rules go after its round, the set's stay.
  for backend in iptables nftset; do
    : >"$T/log"
    start_daemon -B "$backend" -R "$T/bans.rec" || return
    ban 10.90.0.77/24 2001:db8:90:1::/64 10.89.0.0/24 2001:db8:89::/64 10.90.0.2 2001:db8:90:1::2
    wait_for 5 has_line "$T/log" "already blocked 2001:db8:90:1::2" || fail "$backend: no line for the last request"
    wait_for 5 tools_done || fail "iptables still running"
    log_has "$T/log" "] blocked 10.90.0.0/24"
    log_has "$T/log" "] blocked 2001:db8:90:1::/64"
    log_has "$T/log" "] won't block 10.89.0.0/24: holds 10.89.0.1"
    log_has "$T/log" "] won't block 2001:db8:89::/64: holds 2001:db8:89::1"
    log_has "$T/log" "] already blocked 10.90.0.2"
    expect_eq "$backend: inside the IPv4 network" silence "$(tcp_from 10.90.0.2 10.89.0.1)"
    expect_eq "$backend: inside the IPv6 network" silence "$(tcp_from 2001:db8:90:1::2 2001:db8:89::1)"
    expect_eq "$backend: outside the IPv4 network" connected "$(tcp_from 10.90.1.2 10.89.0.1)"
    expect_eq "$backend: outside the IPv6 network" connected "$(tcp_from 2001:db8:90:2::2 2001:db8:89::1)"
    expect_eq "$backend: tracked from inside, IPv4" 0 "$(tracked 10.90.0.2)"
    expect_eq "$backend: tracked from inside, IPv6" 0 "$(tracked 2001:0db8:0090:0001:0000:0000:0000:0002)"
    [ "$(tracked 10.90.1.2)" -ge 1 ] || fail "$backend: the peer outside was not tracked"
    stop_daemon
    [ "$backend" = iptables ] || continue
    expect_eq "iptables rules" "-A PREROUTING -s 10.90.0.0/24 -j DROP" "$(raw_rules PREROUTING)"
    expect_eq "ip6tables rules" "-A PREROUTING -s 2001:db8:90:1::/64 -j DROP" "$(raw6_rules PREROUTING)"
    # unban lifts a network's rules in the tools' own ADDR/LEN.
    expect_eq "unban of the rules" "unbanned 10.90.0.0/24
unbanned 2001:db8:90:1::/64" "$("$CLIENT" unban 10.90.0.0/24 2001:db8:90:1::/64)"
    expect_eq "rules after the unban" "" "$(raw_rules PREROUTING; raw6_rules PREROUTING)"
  done
  expect_eq "banned4net" "10.90.0.0/24" "$(nft_elements banned4net)"
  expect_eq "banned6net" "2001:db8:90:1::/64" "$(nft_elements banned6net)"
  expect_eq "banned4" "" "$(nft_elements banned4)"
  expect_eq "list" "10.90.0.0/24 forever 0 0
2001:db8:90:1::/64 forever 0 0" "$("$CLIENT" list | sed 's/ [0-9]* [0-9]*$/ 0 0/')"
  expect_eq "unban" "unbanned 10.90.0.0/24" "$("$CLIENT" unban 10.90.0.9/24)"
  expect_eq "after the unban" connected "$(tcp_from 10.90.0.2 10.89.0.1)"
  expect_eq "list after the unban" "2001:db8:90:1::/64 forever 0 0" "$("$CLIENT" list | sed 's/ [0-9]* [0-9]*$/ 0 0/')"
}

# COUNT UDP datagrams of 100 bytes from the peer's SRC to port 9 of DST
# (an IPv4 packet of 128 bytes, an IPv6 one of 148), which nothing answers.
udp_from() {  # SRC DST COUNT
  nsenter -t "$PEER" -n python3 -c '
import socket, sys
src, dst, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
s = socket.socket(socket.AF_INET6 if ":" in dst else socket.AF_INET, socket.SOCK_DGRAM)
s.bind((src, 0))
for _ in range(n): s.sendto(bytes(100), (dst, 9))
' "$1" "$2" "$3" || fail "udp from $1"
}
# The packets and bytes of ADDR as dropmoat list shows them, "P B".
listed_hits() {  # ADDR
  "$CLIENT" list | awk -v a="$1" '$1 == a { print $3, $4 }'
}
# Each ban's packets and bytes as dropmoat list --json gives them and as
# nft -j lists the four sets, one "ADDR PACKETS BYTES" a line, sorted:
# the two must agree.
json_hits() {
  "$CLIENT" list --json | python3 -c '
import json, sys
for b in json.load(sys.stdin): print(b["addr"], b["packets"], b["bytes"])' | sort
}
nft_hits() {
  local set
  for set in banned4 banned6 banned4net banned6net; do nft -j list set inet dropmoat "$set"; done |
    python3 -c '
import json, sys
for line in sys.stdin:
    for item in json.loads(line)["nftables"]:
        for e in item.get("set", {}).get("elem", []):
            e = e["elem"]
            v = e["val"]
            a = v if isinstance(v, str) else "%s/%d" % (v["prefix"]["addr"], v["prefix"]["len"])
            print(a, e["counter"]["packets"], e["counter"]["bytes"])' | sort
}

# Each ban counts what it drops: the packets a banned peer sends raise its
# element's count by as many, and its bytes by their size, for single
# addresses and networks of both families; an address that is not banned
# counts nowhere. list --json agrees with nft's own listing, --sort hits
# puts the busiest ban first, and top shows the most dropped.
case_nftset_hits() {
  need_nft
  make_dual_peer && add_peer_networks || { fail "making the peer"; return; }
  start_daemon -B nftset -R "$T/bans.rec" || return
  ban 10.89.0.2 2001:db8:89::2 10.90.0.0/24 198.51.100.9
  wait_for 5 has_line "$T/log" "] blocked 198.51.100.9" || fail "no blocked line"
  expect_eq "hits before any traffic" "0 0" "$(listed_hits 10.89.0.2)"
  udp_from 10.89.0.2 10.89.0.1 5
  udp_from 2001:db8:89::2 2001:db8:89::1 2
  udp_from 10.90.0.2 10.89.0.1 3
  udp_from 10.89.0.3 10.89.0.1 4
  expect_eq "IPv4 address" "5 640" "$(listed_hits 10.89.0.2)"
  expect_eq "IPv6 address" "2 296" "$(listed_hits 2001:db8:89::2)"
  expect_eq "IPv4 network" "3 384" "$(listed_hits 10.90.0.0/24)"
  expect_eq "a ban nobody sends from" "0 0" "$(listed_hits 198.51.100.9)"
  udp_from 10.89.0.2 10.89.0.1 3
  expect_eq "IPv4 address, rising" "8 1024" "$(listed_hits 10.89.0.2)"
  expect_eq "list --json against nft -j" "$(nft_hits)" "$(json_hits)"
  expect_eq "the JSON of one ban" '{"addr":"10.89.0.2","expires_ms":null,"packets":8,"bytes":1024}' \
    "$("$CLIENT" list --json | grep '"10.89.0.2"' | sed 's/,$//')"
  expect_eq "--sort hits" "10.89.0.2 forever 8 1024
10.90.0.0/24 forever 3 384
2001:db8:89::2 forever 2 296
198.51.100.9 forever 0 0" "$("$CLIENT" list --sort hits)"
  expect_eq "--sort addr" "10.89.0.2 10.90.0.0/24 198.51.100.9 2001:db8:89::2" \
    "$("$CLIENT" list --sort addr | awk '{print $1}' | xargs)"
  "$CLIENT" list --sort bytes 2>"$T/err" >/dev/null
  expect_eq "--sort of no order" 64 "$?"
  # top, not on a terminal: one snapshot, the bans that dropped most since
  # they began.
  "$CLIENT" top -m "$T/none.prom" -M "$T/none.prom" >"$T/top" 2>&1
  expect_eq "top status" 0 "$?"
  expect_eq "top's most dropped" "most dropped (since banned):
10.89.0.2 8 packets, 1024 bytes
10.90.0.0/24 3 packets, 384 bytes
2001:db8:89::2 2 packets, 296 bytes" \
    "$(sed -n '/^most dropped/,/^dropmoat-share/p' "$T/top" | grep -v '^dropmoat-share' | sed 's/^  //; s/  */ /')"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# The sets of an older daemon count nothing: their bans work as before,
# list shows "-" for their figures and the daemon says why. Deleting the
# table under the running daemon, as the README says, has it made again
# with counting sets, and the record puts back every ban with the time it
# had left: none is lost.
case_nftset_hits_older() {
  need_nft
  make_dual_peer || { fail "making the peer"; return; }
  nft add table inet dropmoat &&
    nft add set inet dropmoat banned4 '{ type ipv4_addr; flags timeout; }' &&
    nft add set inet dropmoat banned6 '{ type ipv6_addr; flags timeout; }' &&
    nft add element inet dropmoat banned4 '{ 10.89.0.2 timeout 1h, 198.18.7.1 }' &&
    nft add element inet dropmoat banned6 '{ 2001:db8:7::1 }' || { fail "older sets"; return; }
  start_daemon -B nftset -R "$T/bans.rec" || return
  log_has "$T/log" "] $(uncounted_line banned4)"
  log_has "$T/log" "] $(uncounted_line banned6)"
  udp_from 10.89.0.2 10.89.0.1 2
  expect_eq "an older ban drops" 2 "$(nft list chain inet dropmoat prerouting |
    sed -n 's/.*ip saddr @banned4 counter packets \([0-9]*\) .*/\1/p')"
  expect_eq "its figures" "- -" "$(listed_hits 10.89.0.2 2>/dev/null)"
  "$CLIENT" list >/dev/null 2>"$T/err"
  log_has "$T/err" "dropmoat: list: bans shown without figures"
  ban 198.18.7.2 10.91.0.0/24
  wait_for 5 has_line "$T/log" "] blocked 10.91.0.0/24" || fail "no ban into the older table"
  expect_eq "the network set counts" "0 0" "$(listed_hits 10.91.0.0/24)"
  list_now "$T/before"
  nft delete table inet dropmoat
  wait_for 5 has_line "$T/log" "] put back 5 bans from $T/bans.rec" || fail "the bans were not put back"
  wait_for 5 eval 'nft list set inet dropmoat banned4 2>/dev/null | grep -q "^[[:space:]]*counter$"' ||
    fail "banned4 made again without its counter"
  list_now "$T/after"
  expect_eq "the bans across the new table" "" "$(same_bans_later "$T/before" "$T/after")"
  udp_from 10.89.0.2 10.89.0.1 2
  expect_eq "counted now" "2 256" "$(listed_hits 10.89.0.2)"
  expect_eq "list --json against nft -j" "$(nft_hits)" "$(json_hits)"
  "$CLIENT" list >/dev/null 2>"$T/err"
  expect_eq "no word on uncounted sets" "" "$(cat "$T/err")"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# A network over networks the set holds puts them together; one inside
# what the set holds is already blocked, and so is an address inside it;
# -N bans an IPv6 address's /64. The sets of an older daemon (single
# addresses only) stay as they are, with their elements; the network sets
# come beside them.
case_nftset_networks() {
  need_nft
  nft add table inet dropmoat &&
    nft add set inet dropmoat banned4 '{ type ipv4_addr; flags timeout; }' &&
    nft add set inet dropmoat banned6 '{ type ipv6_addr; flags timeout; }' &&
    nft add element inet dropmoat banned4 '{ 198.18.5.1 timeout 1h, 198.18.5.2, 198.18.6.1 }' &&
    nft add element inet dropmoat banned6 '{ 2001:db8:5::1 }' || { fail "older sets"; return; }
  # list reads the older table too.
  # Their sets count nothing: "-" for the figures, and a word on why.
  expect_eq "list of the older sets" "198.18.5.2 forever - -
198.18.6.1 forever - -
2001:db8:5::1 forever - -" "$("$CLIENT" list 2>"$T/err" | grep -v '^198.18.5.1 ')"
  log_has "$T/err" "dropmoat: list: bans shown without figures"
  start_daemon -B nftset -R "$T/bans.rec" -N 64 || return
  ban 198.18.5.0/24 198.18.5.9 198.18.5.128/25 198.18.4.0/23 2001:db8:5::7 2001:db8:5::1:1
  wait_for 5 eval '[ "$(grep -c "blocked" "$T/log")" -ge 6 ]' || fail "no line for the last request"
  expect_eq "lines" "$(uncounted_line banned4)
$(uncounted_line banned6)
blocked 198.18.5.0/24
already blocked 198.18.5.9
already blocked 198.18.5.128/25
blocked 198.18.4.0/23
blocked 2001:db8:5::/64
already blocked 2001:db8:5::/64" "$(log_texts)"
  local old
  old=$(nft list set inet dropmoat banned4 | tr -d '\n\t' | tr -s ' ' | sed -n 's/.*elements = { \([^}]*\) }.*/\1/p')
  case $old in
    "198.18.5.1 timeout 1h expires "*", 198.18.5.2, 198.18.6.1") ;;
    *) fail "the older set's elements: [$old]" ;;
  esac
  expect_eq "banned4net" "198.18.4.0/23" "$(nft_elements banned4net)"
  expect_eq "banned6net" "2001:db8:5::/64" "$(nft_elements banned6net)"
  expect_eq "banned6" "2001:db8:5::1" "$(nft_elements banned6)"
  stop_daemon
  # A restart counts the networks there: an address inside one is already
  # blocked, one outside is banned.
  : >"$T/log"
  start_daemon -B nftset -R "$T/bans.rec" || return
  ban 198.18.4.200 198.18.7.1
  wait_for 5 has_line "$T/log" "198.18.7.1" || fail "no line after the restart"
  log_has "$T/log" "] already blocked 198.18.4.200"
  log_has "$T/log" "] blocked 198.18.7.1"
  # The record holds the networks: the table deleted, they come back whole.
  nft delete table inet dropmoat
  wait_for 5 eval '[ "$(nft_elements banned6net 2>/dev/null)" = "2001:db8:5::/64" ]' ||
    fail "the IPv6 network was not put back: [$(nft_elements banned6net 2>&1)]"
  expect_eq "banned4net put back" "198.18.4.0/23" "$(nft_elements banned4net)"
  expect_eq "unban" "unbanned 198.18.4.0/23" "$("$CLIENT" unban 198.18.4.0/23)"
  ban 198.18.4.200
  wait_for 5 has_line "$T/log" "] blocked 198.18.4.200" || fail "no ban after the network's unban"
  stop_daemon
}

# A successor whose back-end cannot work (the set back-end without
# CAP_NET_ADMIN) ends with its error before it touches the running
# instance's socket or pid file: that instance keeps answering at the path,
# and no temporary name is left in the directory.
case_setup_fails_at_takeover() {
  need_nft
  start_daemon || return
  timeout -s KILL 10 setpriv --bounding-set -net_admin "$DAEMON" -B nftset -P "$T/pid" \
    -S "$T/sock" 2>"$T/err" >/dev/null
  expect_eq "status of the successor" 3 "$?"
  log_has "$T/err" "] error: nftables refused table inet dropmoat: Operation not permitted"
  expect_eq "pid file" "$PID" "$(cat "$T/pid")"
  expect_eq "names left in the directory" "" "$(ls -A "$T" | grep '^\.dropmoatd-')"
  ban 127.0.0.7
  wait_for 5 has_line "$T/log" "won't block 127.0.0.7" || fail "the running instance lost its socket"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# A socket right under / (a root of its own here, through chroot): the
# successor's temporary name, the rename over the path and the removal at a
# stop all work in the root directory, and nothing else is left there.
case_socket_under_root() {
  need_nft
  local r=$T/root first second
  mkdir "$r"
  cp "$DAEMON.elf" "$r/dropmoatd"
  cp "$CLIENT" "$r/dropmoat"
  chroot "$r" /dropmoatd -B nftset -R "" -S /s.sock -P /p.pid 2>>"$T/first.log" &
  first=$!
  wait_for 5 eval '[ -S "$r/s.sock" ] && [ -s "$r/p.pid" ]' || { fail "first instance not ready"; return; }
  chroot "$r" /dropmoatd -B nftset -R "" -S /s.sock -P /p.pid 2>>"$T/second.log" &
  second=$!
  wait_status "$first"
  expect_eq "status of the first instance" 0 "$STATUS"
  wait_for 5 has_line "$T/second.log" "killing old dropmoatd process" || fail "no takeover"
  chroot "$r" /dropmoat -S /s.sock 127.0.0.9 || fail "client"
  wait_for 5 has_line "$T/second.log" "won't block 127.0.0.9" || fail "successor does not answer"
  kill -INT "$second"
  wait_status "$second"
  expect_eq "status of the successor" 0 "$STATUS"
  expect_eq "left in /" "dropmoat dropmoatd" "$(ls -A "$r" | tr '\n' ' ' | sed 's/ $//')"
}

# The kernel's set is the whole record: a repeated request, a restarted
# daemon's first requests and a hand-deleted element are decided by it;
# list and unban agree with nft; nothing outside our table changes.
case_nftset_state() {
  need_nft
  nft add table ip keepme && nft add chain ip keepme c '{ type filter hook input priority 10; }' &&
    nft add rule ip keepme c ip saddr 192.0.2.99 drop || { fail "foreign table"; return; }
  nft list ruleset >"$T/foreign.before"
  start_daemon -B nftset -R "$T/bans.rec" || return
  ban 198.18.0.1 2001:db8::1 198.18.0.1 2001:0db8:0::1
  wait_for 5 has_line "$T/log" "] already blocked 2001:db8::1" || fail "no already blocked line"
  expect_eq "already blocked 198.18.0.1" 1 "$(line_count "$T/log" "] already blocked 198.18.0.1")"
  nft delete element inet dropmoat banned4 '{ 198.18.0.1 }'
  ban 198.18.0.1
  wait_for 5 eval '[ "$(line_count "$T/log" "] blocked 198.18.0.1")" = 2 ]' ||
    fail "a hand-deleted element was not banned again"
  expect_eq "banned4 after the hand deletion" "198.18.0.1" "$(nft_elements banned4)"
  stop_daemon
  : >"$T/log"
  start_daemon -B nftset -R "$T/bans.rec" || return
  ban 198.18.0.1 2001:db8::1 198.18.0.2
  wait_for 5 has_line "$T/log" "198.18.0.2" || fail "restarted daemon silent"
  log_has "$T/log" "] already blocked 198.18.0.1"
  log_has "$T/log" "] already blocked 2001:db8::1"
  log_has "$T/log" "] blocked 198.18.0.2"
  expect_eq "list" "198.18.0.1 forever 0 0
198.18.0.2 forever 0 0
2001:db8::1 forever 0 0" "$("$CLIENT" list)"
  "$CLIENT" unban 198.18.0.2 2001:DB8::1 >"$T/unban.out"
  expect_eq "unban status" 0 "$?"
  expect_eq "unban output" "unbanned 198.18.0.2
unbanned 2001:db8::1" "$(cat "$T/unban.out")"
  expect_eq "banned4 after unban" "198.18.0.1" "$(nft_elements banned4)"
  expect_eq "banned6 after unban" "" "$(nft_elements banned6)"
  expect_eq "list after unban" "198.18.0.1 forever 0 0" "$("$CLIENT" list)"
  "$CLIENT" unban 198.18.0.2 2>"$T/err"
  expect_eq "unban of what is not banned" 7 "$?"
  log_has "$T/err" "dropmoat: 198.18.0.2 was not banned"
  setpriv --reuid=65534 --regid=65534 --clear-groups "$CLIENT" list 2>"$T/err"
  expect_eq "list as a user" 3 "$?"
  # The table deleted under the running daemon: the next ban makes it again,
  # and the record puts back the bans that were lifted by no unban.
  nft delete table inet dropmoat
  ban 198.18.0.9
  wait_for 5 has_line "$T/log" "] blocked 198.18.0.9" || fail "no ban after the table went"
  log_has "$T/log" "] table inet dropmoat is gone: making it again"
  log_has "$T/log" "] put back 1 bans from $T/bans.rec (the table was made again; 0 had run out)"
  expect_eq "banned4 made again" "198.18.0.1 198.18.0.9" "$(set_addrs4 banned4)"
  # An IPv4-mapped address is banned, and lifted, as its IPv4 address: the
  # kernel never sees such a peer as IPv6.
  ban ::ffff:198.18.0.10
  wait_for 5 has_line "$T/log" "] blocked 198.18.0.10" || fail "no ban of the mapped address"
  expect_eq "banned4 with the mapped address" "198.18.0.1 198.18.0.10 198.18.0.9" "$(set_addrs4 banned4)"
  expect_eq "banned6 with the mapped address" "" "$(nft_elements banned6)"
  expect_eq "unban of the mapped address" "unbanned 198.18.0.10" "$("$CLIENT" unban ::ffff:198.18.0.10)"
  expect_eq "banned4 after its unban" "198.18.0.1 198.18.0.9" "$(set_addrs4 banned4)"
  stop_daemon
  nft delete table inet dropmoat
  nft list ruleset >"$T/foreign.after"
  cmp -s "$T/foreign.before" "$T/foreign.after" || fail "the foreign table changed"
  "$CLIENT" list 2>"$T/err"
  expect_eq "list without the table" 6 "$?"
  log_has "$T/err" "there is no table inet dropmoat: the nftables set back-end is not in use"
  log_has "$T/err" "dropmoat: list shows the set back-end's bans only; the iptables back-end's rules and their drops: iptables -t raw -L PREROUTING -v -n -x (and ip6tables)"
  # iptables is there to be asked, and holds no rule for it either.
  "$CLIENT" unban 198.18.0.1 2>"$T/err"
  expect_eq "unban without the table" 7 "$?"
  log_has "$T/err" "dropmoat: 198.18.0.1 was not banned"
}

# unban lifts a ban wherever a back-end of the daemon made it: the set of
# an earlier -B nftset (its table stays when the host goes back to
# iptables), and every copy of the iptables or ip6tables rule, in
# PREROUTING or the -C chain. "Not banned" (7) only when nothing held the
# address; each address of the list is lifted whatever the others were.
case_unban_backends() {
  need_nft
  need_ip6tables
  start_daemon -B nftset -R "$T/bans.rec" || return
  ban 198.18.0.2 198.18.0.4
  wait_for 5 has_line "$T/log" "] blocked 198.18.0.4" || fail "no set ban"
  stop_daemon
  # Two daemons in turn, each banning 198.18.0.1 once: two copies of its rule.
  local i
  for i in 1 2; do
    start_daemon || return
    ban 198.18.0.1 198.18.0.3 198.18.0.4 2001:db8::7
    wait_for 5 has_line "$T/log" "blocked 2001:db8::7" || fail "no rule ban"
    wait_for 5 tools_done || fail "iptables still running"
    stop_daemon
    : >"$T/log"
  done
  expect_eq "rules for 198.18.0.1" 2 "$(raw_rules PREROUTING | grep -c -- '-s 198.18.0.1/32 -j DROP')"
  expect_eq "set before" "198.18.0.2, 198.18.0.4" "$(nft_elements banned4)"
  local row addrs want_status want_out
  for row in "198.18.0.1|0|unbanned 198.18.0.1" \
             "198.18.0.2|0|unbanned 198.18.0.2" \
             "198.18.0.4|0|unbanned 198.18.0.4" \
             "::ffff:198.18.0.3 2001:DB8::7|0|unbanned 198.18.0.3,unbanned 2001:db8::7" \
             "198.18.0.9|7|" \
             "198.18.0.1 198.18.0.9|7|"; do
    IFS='|' read -r addrs want_status want_out <<<"$row"
    # shellcheck disable=SC2086
    "$CLIENT" unban $addrs >"$T/out" 2>"$T/err"
    expect_eq "status of unban $addrs" "$want_status" "$?"
    expect_eq "output of unban $addrs" "$want_out" "$(paste -sd, "$T/out")"
  done
  log_has "$T/err" "dropmoat: 198.18.0.9 was not banned"
  expect_eq "rules left" "" "$(raw_rules PREROUTING)"
  expect_eq "IPv6 rules left" "" "$(raw6_rules PREROUTING)"
  expect_eq "set left" "" "$(nft_elements banned4)"
  # A ban that is not the first address of the list is lifted all the same.
  start_daemon || return
  ban 198.18.0.5
  wait_for 5 has_line "$T/log" "blocked 198.18.0.5" && wait_for 5 tools_done || fail "no ban of 198.18.0.5"
  stop_daemon
  "$CLIENT" unban 198.18.0.8 198.18.0.5 >"$T/out" 2>"$T/err"
  expect_eq "status with a first address never banned" 7 "$?"
  expect_eq "output with a first address never banned" "unbanned 198.18.0.5" "$(cat "$T/out")"
  log_has "$T/err" "dropmoat: 198.18.0.8 was not banned"
  expect_eq "rules after it" "" "$(raw_rules PREROUTING)"
  # The -C chain, which the client cannot guess: its own -C names it.
  iptables -t raw -N dmchain
  : >"$T/log"
  start_daemon -C dmchain || return
  ban 198.18.0.6
  wait_for 5 has_line "$T/log" "blocked 198.18.0.6" && wait_for 5 tools_done || fail "no ban in dmchain"
  stop_daemon
  "$CLIENT" unban 198.18.0.6 2>/dev/null
  expect_eq "unban in PREROUTING of a rule in another chain" 7 "$?"
  expect_eq "unban with -C" "unbanned 198.18.0.6" "$("$CLIENT" -C dmchain unban 198.18.0.6)"
  expect_eq "dmchain left" "" "$(raw_rules dmchain)"
  # Without the table: the rules alone decide.
  nft delete table inet dropmoat
  "$CLIENT" unban 198.18.0.1 2>/dev/null
  expect_eq "unban without the table" 7 "$?"
  # A tool that fails: an error, never "not banned".
  printf '#!/bin/sh\nexit 4\n' >"$T/tool4"
  chmod 755 "$T/tool4"
  mount --bind "$T/tool4" "$(readlink -f /usr/sbin/iptables)" || { fail "bind mount"; return; }
  "$CLIENT" unban 198.18.0.1 2>"$T/err"
  expect_eq "unban with a failing iptables" 4 "$?"
  log_has "$T/err" "dropmoat: unban: iptables -C for 198.18.0.1 exited with status 4"
  umount "$(readlink -f /usr/sbin/iptables)"
  # Neither the table nor a tool: no back-end to ask.
  unshare -m sh -c 'mount -t tmpfs none /usr/sbin && mount -t tmpfs none /sbin 2>/dev/null; exec "$0" unban 198.18.0.1' \
    "$CLIENT" 2>"$T/err"
  expect_eq "unban with no back-end" 6 "$?"
  log_has "$T/err" "no back-end of dropmoatd is in use"
  # pf's table, where pfctl is the only tool (a stand-in here, holding
  # 198.18.0.1 and the network 198.51.100.0/24 in a file, answering -T show
  # as pfctl does and -T delete): an address inside the banned network is
  # no entry of its own, and the network is lifted as itself.
  printf '   198.18.0.1\n   198.51.100.0/24\n' >"$T/pf.table"
  cat >"$T/pfctl" <<PF
#!/bin/sh
echo "\$*" >>"$T/pfctl.args"
case "\$4" in
show) cat "$T/pf.table" ;;
delete) grep -vxF "   \$5" "$T/pf.table" >"$T/pf.new"; mv "$T/pf.new" "$T/pf.table" ;;
*) exit 2 ;;
esac
PF
  chmod 755 "$T/pfctl"
  unshare -m sh -c 'mount -t tmpfs none /usr/sbin && cp "$1" /sbin/pfctl && exec "$0" unban 198.18.0.2 198.18.0.1 198.51.100.7 198.51.100.0/24' \
    "$CLIENT" "$T/pfctl" >"$T/out" 2>"$T/err"
  expect_eq "unban through pfctl" 7 "$?"
  expect_eq "unban through pfctl said" "unbanned 198.18.0.1
unbanned 198.51.100.0/24" "$(cat "$T/out")"
  log_has "$T/err" "dropmoat: 198.18.0.2 was not banned"
  log_has "$T/err" "dropmoat: 198.51.100.7 was not banned"
  expect_eq "pfctl runs" "-t badhosts -T show
-t badhosts -T show
-t badhosts -T delete 198.18.0.1
-t badhosts -T show
-t badhosts -T show
-t badhosts -T delete 198.51.100.0/24" "$(cat "$T/pfctl.args")"
  expect_eq "pf table after" "" "$(cat "$T/pf.table")"
  # A table that was never made: pfctl refuses -T show with status 1.
  printf '#!/bin/sh\necho "Table does not exist." >&2\nexit 1\n' >"$T/pfctl"
  unshare -m sh -c 'mount -t tmpfs none /usr/sbin && cp "$1" /sbin/pfctl && exec "$0" unban 198.18.0.1' \
    "$CLIENT" "$T/pfctl" >"$T/out" 2>"$T/err"
  expect_eq "unban with no pf table" 7 "$?"
  log_has "$T/err" "dropmoat: 198.18.0.1 was not banned"
}

# -T gives every element a timeout, and the kernel removes it; the next
# request bans again. A set that is full refuses, and the refusal is an
# error line, never "blocked".
case_nftset_expiry() {
  need_nft
  start_daemon -B nftset -R "$T/bans.rec" -T 1 || return
  ban 198.18.0.7
  wait_for 5 has_line "$T/log" "] blocked 198.18.0.7" || fail "no blocked line"
  case $(nft_elements banned4) in
    "198.18.0.7 timeout 1s expires "*) ;;
    *) fail "element without its timeout: $(nft_elements banned4)" ;;
  esac
  case $("$CLIENT" list) in
    "198.18.0.7 0."*"s 0 0") ;;
    *) fail "list: $("$CLIENT" list)" ;;
  esac
  wait_for 5 eval '[ -z "$(nft_elements banned4)" ]' || fail "the element did not expire"
  ban 198.18.0.7
  wait_for 5 eval '[ "$(line_count "$T/log" "] blocked 198.18.0.7")" = 2 ]' || fail "not banned again"
  stop_daemon
  # A set made by hand with room for one element: the table's other parts
  # are added, the set is kept, and the second ban is refused.
  nft delete table inet dropmoat
  nft add table inet dropmoat &&
    nft add set inet dropmoat banned4 '{ type ipv4_addr; flags timeout; size 1; }' || { fail "small set"; return; }
  : >"$T/log"
  start_daemon -B nftset -R "$T/bans.rec" || return
  ban 198.18.0.1 198.18.0.2
  wait_for 5 has_line "$T/log" "198.18.0.2" || fail "no line for 198.18.0.2"
  log_has "$T/log" "] blocked 198.18.0.1"
  log_has "$T/log" "] error: ban of 198.18.0.2 failed: the nftables set is full"
  log_lacks "$T/log" "] blocked 198.18.0.2"
  expect_eq "banned4" "198.18.0.1" "$(nft_elements banned4)"
  stop_daemon
  # Without CAP_NET_ADMIN the table cannot be made: one line, status 3.
  timeout -s KILL 10 setpriv --bounding-set -net_admin "$DAEMON" -B nftset -P "" -S "$T/sock2" \
    2>"$T/err" >/dev/null
  expect_eq "without CAP_NET_ADMIN" 3 "$?"
  expect_eq "lines without CAP_NET_ADMIN" 1 "$(grep -c . "$T/err")"
  log_has "$T/err" "] error: nftables refused table inet dropmoat: Operation not permitted"
  # -T for a back-end whose bans cannot expire, and a back-end nobody has.
  timeout -s KILL 10 "$DAEMON" -P "" -S "$T/sock2" -T 60 2>"$T/err" >/dev/null
  expect_eq "-T without nftset" 64 "$?"
  log_has "$T/err" "error: -T needs a back-end whose bans expire (-B nftset)"
  timeout -s KILL 10 "$DAEMON" -P "" -S "$T/sock2" -B ipset 2>"$T/err" >/dev/null
  expect_eq "-B ipset" 64 "$?"
  log_has "$T/err" "error: no back-end \"ipset\" (iptables, pfctl or nftset)"
}

# The line of a daemon that found SET without counters (an older daemon's).
uncounted_line() {  # SET
  echo "set $1 of table inet dropmoat counts no drops (an older dropmoatd made it): its bans work, but dropmoat list shows no hits for them until the table is made anew"
}
# The log's lines without their time and source prefix.
# The lines' texts, less the start line.
log_texts() { sed -e '/] dropmoatd .* started: back-end /d' -e 's/^[^]]*] //' "$T/log"; }
# Requests queue on the ban socket while the daemon is stopped; this many
# fit in the namespace's own queue (a sender's buffer holds fewer).
deep_socket_queue() { sysctl -qw net.unix.max_dgram_qlen=1000; }
# nft monitor's account of the kernel's transactions into $T/mon, once it
# is seen to listen (a table of its own, made and deleted until it tells);
# mon_batches: the element count of each committed transaction that added
# any, in order.
start_monitor() {
  nft monitor >"$T/mon" 2>&1 &
  MON=$!
  wait_for 5 eval 'nft add table inet probe && nft delete table inet probe &&
    has_line "$T/mon" "add table inet probe"' || fail "nft monitor does not listen"
}
mon_batches() {
  awk '/^# new generation/ { if (n) { printf "%s%d", sep, n; sep = " " } n = 0; next }
       /element inet dropmoat/ { n++ }' "$T/mon"
}

# Requests queued together go to the kernel as batches of at most 1024
# adds: an element that is there already rolls its batch back, and the
# others still end in the set; every request keeps its own line, in the
# order of the requests, among the daemon's other lines about requests.
case_nftset_batch() {
  need_nft
  deep_socket_queue
  nft add table inet dropmoat && nft add set inet dropmoat banned4 '{ type ipv4_addr; flags timeout; }' &&
    nft add element inet dropmoat banned4 '{ 198.18.1.3, 198.18.1.5 }' || { fail "set by hand"; return; }
  start_daemon -B nftset -R "$T/bans.rec" || return
  start_monitor
  kill -STOP "$PID"
  ban 198.18.1.1 198.18.1.2 198.18.1.3 127.0.0.1 198.18.1.4 198.18.1.5 198.18.1.4 2001:db8::7 198.18.1.6
  # A ban from the fleet (address, then 600 seconds) keeps its own lifetime
  # among the bans that last for ever.
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).sendto(
    bytes([198, 18, 1, 7, 0, 0, 2, 88]), sys.argv[1])' "$T/sock" || fail "fleet datagram"
  "$SEND" "$T/sock" 6
  # Two senders: one's buffer holds fewer queued requests than this.
  local bulk1 bulk2 i
  bulk1=$(for i in $(seq 150); do echo "198.19.0.$i"; done)
  bulk2=$(for i in $(seq 150); do echo "198.19.1.$i"; done)
  # shellcheck disable=SC2086
  ban $bulk1
  # shellcheck disable=SC2086
  ban $bulk2
  kill -CONT "$PID"
  wait_for 5 eval '[ "$(grep -c . "$T/log")" -ge 311 ]' || fail "not every request has its line"
  {
    printf '%s\n' "$(uncounted_line banned4)" "blocked 198.18.1.1" "blocked 198.18.1.2" "already blocked 198.18.1.3" \
      "won't block 127.0.0.1" "blocked 198.18.1.4" "already blocked 198.18.1.5" \
      "already blocked 198.18.1.4" "blocked 2001:db8::7" "blocked 198.18.1.6" \
      "blocked 198.18.1.7" "error: read unexpected size of 6: Success"
    for i in $bulk1 $bulk2; do echo "blocked $i"; done
  } >"$T/expected"
  log_texts >"$T/texts"
  cmp -s "$T/expected" "$T/texts" || { fail "lines"; diff "$T/expected" "$T/texts" | head -10; }
  nft list set inet dropmoat banned4 | tr -s ' ,{}\t' '\n\n\n\n\n' | grep '^198\.1[89]\.' | sort >"$T/set"
  { for i in 1 2 3 4 5 6 7; do echo "198.18.1.$i"; done; printf '%s\n' $bulk1 $bulk2; } | sort >"$T/want"
  cmp -s "$T/want" "$T/set" || { fail "banned4"; diff "$T/want" "$T/set" | head -10; }
  expect_eq "banned6" "2001:db8::7" "$(nft_elements banned6)"
  nft list set inet dropmoat banned4 | tr ',' '\n' | grep -E '198\.18\.1\.[67]( |$)' | sed 's/^[[:space:]]*//; s/ expires .*//' >"$T/times"
  expect_eq "lifetimes" "198.18.1.6
198.18.1.7 timeout 10m" "$(cat "$T/times")"
  # Committed: 198.18.1.1-2 once 198.18.1.3 rolled their batch back,
  # 198.18.1.4 the same for 198.18.1.5, then the batch that the bad
  # datagram ended, then the 300 new ones, all queued when the daemon went
  # on, in one batch that the empty queue ended.
  expect_eq "batches" "2 1 3 300" "$(mon_batches)"
  kill "$MON"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# Requests for elements that are there already at the start, in the middle
# (two side by side) and at the end of one batch: each is "already
# blocked", and the batch, rolled back by them, goes again without them,
# so that the new ones (an IPv6 one among them) go in as one transaction.
case_nftset_refusals() {
  need_nft
  deep_socket_queue
  nft add table inet dropmoat && nft add set inet dropmoat banned4 '{ type ipv4_addr; flags timeout; }' &&
    nft add element inet dropmoat banned4 '{ 198.18.2.1, 198.18.2.4, 198.18.2.5, 198.18.2.8 }' ||
    { fail "set by hand"; return; }
  start_daemon -B nftset -R "$T/bans.rec" || return
  start_monitor
  kill -STOP "$PID"
  ban 198.18.2.1 198.18.2.2 198.18.2.3 198.18.2.4 198.18.2.5 2001:db8::2:6 198.18.2.7 198.18.2.8
  kill -CONT "$PID"
  wait_for 5 eval '[ "$(line_count "$T/log" "blocked ")" -ge 8 ]' || fail "not every request has its line"
  printf '%s\n' "$(uncounted_line banned4)" "already blocked 198.18.2.1" "blocked 198.18.2.2" "blocked 198.18.2.3" \
    "already blocked 198.18.2.4" "already blocked 198.18.2.5" "blocked 2001:db8::2:6" \
    "blocked 198.18.2.7" "already blocked 198.18.2.8" >"$T/expected"
  log_texts >"$T/texts"
  cmp -s "$T/expected" "$T/texts" || { fail "lines"; diff "$T/expected" "$T/texts" | head -10; }
  expect_eq "banned4" "198.18.2.1 198.18.2.2 198.18.2.3 198.18.2.4 198.18.2.5 198.18.2.7 198.18.2.8" \
    "$(nft list set inet dropmoat banned4 | grep -oE '198\.18\.2\.[0-9]+' | sort -t. -k4 -n | tr '\n' ' ' | sed 's/ $//')"
  expect_eq "banned6" "2001:db8::2:6" "$(nft_elements banned6)"
  expect_eq "batches" "4" "$(mon_batches)"
  kill "$MON"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# A blocklist of 100,000 entries, with comments and a bad line every 10,000,
# imported into the set back-end: every good entry banned once, every bad
# line named with its number, none lost on the way (the socket's queue is
# the kernel's default here, which the client has to wait on).
case_import() {
  need_nft
  start_daemon -B nftset -R "$T/bans.rec" || return
  awk 'BEGIN { print "# a list"; for (i = 0; i < 100000; i++) {
    a = 16 * 16777216 + i; printf "%d.%d.%d.%d ; %d\n", int(a / 16777216), int(a / 65536) % 256, int(a / 256) % 256, a % 256, i
    if (i % 10000 == 9999) print "16.1.2.300" } }' >"$T/list"
  "$CLIENT" -S "$T/sock" import "$T/list" >"$T/out" 2>"$T/err"
  expect_eq "status" 1 "$?"
  expect_eq "summary" "import: 100000 sent, 10 refused, 100011 lines read from $T/list" "$(cat "$T/out")"
  grep -n '^16\.1\.2\.300$' "$T/list" | sed "s|^\([0-9]*\):.*|dropmoat: import: $T/list:\1: \"16.1.2.300\": not an IPv4 address|" >"$T/want_err"
  cmp -s "$T/want_err" "$T/err" || { fail "refused lines"; diff "$T/want_err" "$T/err" | head -5; }
  wait_for 30 eval '[ "$(line_count "$T/log" "] blocked 16.")" -ge 100000 ]' || fail "not every entry decided"
  expect_eq "bans logged" 100000 "$(grep -c '] blocked 16\.' "$T/log")"
  expect_eq "bans logged twice" "" "$(sed -n 's/.*] blocked //p' "$T/log" | sort | uniq -d | head -3)"
  # A listing taken while the kernel resizes the set's table can skip
  # elements: a short count is taken again before it counts as missing.
  set_count() { nft list set inet dropmoat banned4 | grep -oE '16\.([0-9]+\.){2}[0-9]+' | sort -u | wc -l; }
  wait_for 5 eval '[ "$(set_count)" -eq 100000 ]' || expect_eq "elements in the set" 100000 "$(set_count)"
  stop_daemon
}

# A burst from several senders at once: every address ends in the set and
# has one line, and each sender's lines come in the order it sent.
case_nftset_burst() {
  need_nft
  deep_socket_queue
  start_daemon -B nftset -R "$T/bans.rec" || return
  local c i pids=()
  for c in 1 2 3 4; do
    for i in $(seq 0 999); do echo "10.$c.$((i / 250)).$((i % 250 + 1))"; done >"$T/sent$c"
    # shellcheck disable=SC2046
    "$CLIENT" -S "$T/sock" $(cat "$T/sent$c") &
    pids+=($!)
  done
  for c in "${pids[@]}"; do wait "$c" || fail "a client exited $?"; done
  wait_for 5 eval '[ "$(grep -c . "$T/log")" -ge 4000 ]' || fail "not every request has its line"
  log_texts >"$T/texts"
  expect_eq "blocked lines" 4000 "$(grep -c '^blocked ' "$T/texts")"
  for c in 1 2 3 4; do
    sed -n "s/^blocked \(10\.$c\..*\)/\1/p" "$T/texts" | cmp -s "$T/sent$c" - ||
      fail "sender $c's lines are not in its order"
  done
  # A listing taken while the kernel resizes the set's hash table can skip
  # elements that are there: a short one is taken again.
  banned_count() { nft list set inet dropmoat banned4 | grep -o '10\.[1-4]\.[0-9]*\.[0-9]*' | sort -u | wc -l; }
  wait_for 5 eval '[ "$(banned_count)" -eq 4000 ]' || expect_eq "elements" 4000 "$(banned_count)"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# What another program takes from our table while bans arrive (a chain
# deleted, its rules deleted or flushed, a set deleted, the table made
# again around an empty chain) is put back within a second with a line
# that names it, and the next banned peer's packets are dropped. A table
# that cannot be put back (another program holds the chain's name at
# another hook) makes each ban an error, never "blocked". A second
# instance's set-up is no damage to either; notifications lost to a full
# queue are.
rule_handle() {  # SET: the handle of our rule that matches it
  nft -a list chain inet dropmoat prerouting | sed -n "s/.*@$1 .*# handle \([0-9]*\)$/\1/p"
}
within_a_second() {  # CMD...
  local i
  for ((i = 0; i < 50; i++)); do
    if "$@"; then return 0; fi
    sleep 0.02
  done
  return 1
}
case_nftset_repair() {
  need_nft
  make_dual_peer || { fail "making the peer"; return; }
  "$TCP_LISTEN" 7070 &
  wait_for 5 eval 'grep -q ":1B9E " /proc/net/tcp6' || fail "listener not ready"
  start_daemon -B nftset -R "$T/bans.rec" || return
  # Bans all along, of addresses that are nobody here.
  (
    for ((i = 0; i < 3000; i++)); do
      [ -e "$T/stop-bans" ] && break
      "$CLIENT" -S "$T/sock" "198.51.100.$((i % 200 + 1))" "203.0.113.$((i % 250 + 1))"
      sleep 0.005
    done
  ) &
  local feeder=$! n=10 damage line
  while IFS='~' read -r damage line; do
    n=$((n + 1))
    nsenter -t "$PEER" -n ip addr add "10.89.0.$n/24" dev nftpeer || { fail "peer address .$n"; continue; }
    expect_eq "10.89.0.$n before its ban" connected "$(tcp_from "10.89.0.$n" 10.89.0.1)"
    eval "$damage" || { fail "[$damage] did not run"; continue; }
    within_a_second has_line "$T/log" "] $line (by pid " || fail "after [$damage]: no [$line] within a second"
    ban "10.89.0.$n"
    wait_for 5 has_line "$T/log" "] blocked 10.89.0.$n" || fail "10.89.0.$n not blocked"
    expect_eq "10.89.0.$n after [$damage]" silence "$(tcp_from "10.89.0.$n" 10.89.0.1)"
    # One rule for each of the four sets.
    expect_eq "rules after [$damage]" 4 "$(nft list chain inet dropmoat prerouting | grep -c ' drop$')"
  done <<'ROWS'
nft delete chain inet dropmoat prerouting~table inet dropmoat lost chain prerouting: making it again
nft delete rule inet dropmoat prerouting handle "$(rule_handle banned4)"~table inet dropmoat lost the rules of chain prerouting: making them again
nft flush chain inet dropmoat prerouting~table inet dropmoat lost the rules of chain prerouting: making them again
printf '%s\n' 'flush chain inet dropmoat prerouting' 'delete set inet dropmoat banned4' | nft -f -~table inet dropmoat lost the rules of chain prerouting and set banned4: making them again
printf '%s\n' 'delete table inet dropmoat' 'add table inet dropmoat' 'add chain inet dropmoat prerouting { type filter hook prerouting priority -300; }' | nft -f -~table inet dropmoat is gone: making it again
ROWS
  # Each of those repairs is one line: the daemon's own changes, which
  # flush and fill the chain again, are never taken for another's.
  expect_eq "repair lines" 5 "$(grep -c '(by pid ' "$T/log")"
  # The chain's name held at another hook, the sets kept: the set-up is
  # refused, and a ban is an error until the table can be made again, for
  # an address in the set as for a new one.
  printf '%s\n' 'delete chain inet dropmoat prerouting' \
    'add chain inet dropmoat prerouting { type filter hook input priority 0; }' | nft -f - ||
    fail "the chain at another hook"
  within_a_second has_line "$T/log" "] error: nftables refused the chain of table inet dropmoat" ||
    fail "no refusal of the set-up"
  : >"$T/stop-bans"
  wait "$feeder"
  ban 10.89.0.15 10.89.0.2
  wait_for 5 has_line "$T/log" "] error: ban of 10.89.0.2 failed: " || fail "no error for 10.89.0.2"
  log_has "$T/log" "] error: ban of 10.89.0.15 failed: table inet dropmoat could not be made again"
  log_lacks "$T/log" "] blocked 10.89.0.2"
  log_lacks "$T/log" "] already blocked 10.89.0.15"
  nft delete table inet dropmoat
  within_a_second has_line "$T/log" "] table inet dropmoat is gone: making it again (by pid " ||
    fail "the table was not made again"
  ban 10.89.0.2
  wait_for 5 has_line "$T/log" "] blocked 10.89.0.2" || fail "10.89.0.2 not blocked at last"
  expect_eq "10.89.0.2 at last" silence "$(tcp_from 10.89.0.2 10.89.0.1)"
  expect_eq "10.89.0.3" connected "$(tcp_from 10.89.0.3 10.89.0.1)"
  # A second instance's set-up flushes and fills the chain as a repair
  # does: neither takes the other's for damage, so they never answer each
  # other.
  local repairs second
  repairs=$(grep -c '(by pid ' "$T/log")
  "$DAEMON" -B nftset -R "$T/bans2.rec" -P "" -S "$T/sock2" 2>"$T/log2" &
  second=$!
  wait_for 5 test -S "$T/sock2" || fail "the second instance did not start"
  sleep 0.5
  expect_eq "repair lines with two instances" "$repairs" "$(grep -c '(by pid ' "$T/log")"
  expect_eq "the second instance's repair lines" 0 "$(grep -c '(by pid ' "$T/log2")"
  kill "$second"
  wait "$second"
  # Notifications lost while the daemon sleeps (a large foreign change
  # overflows its queue, and the chain's deletion after it finds no room):
  # once awake it sets the table up again all the same.
  kill -STOP "$PID"
  awk 'BEGIN {
    print "add table inet bulk"
    print "add set inet bulk s { type ipv4_addr; }"
    for (i = 0; i < 200; i++) {
      line = "add element inet bulk s { "
      for (j = 0; j < 250; j++) line = line sprintf("10.%d.%d.1, ", i, j)
      print line "10.255.255.1 }"
    }
  }' | nft -f - || fail "the bulk table"
  nft delete chain inet dropmoat prerouting || fail "deleting the chain"
  kill -CONT "$PID"
  within_a_second has_line "$T/log" "] nf_tables notifications were lost: setting table inet dropmoat up again" ||
    fail "no set-up after lost notifications"
  wait_for 5 eval '[ "$(nft list chain inet dropmoat prerouting | grep -c " drop$")" = 4 ]' ||
    fail "the chain is not back after lost notifications"
  nft delete table inet bulk
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# unban with an address that was never banned before and after ones that
# are: each of the others is still lifted, the missing one is named, and the
# status says that one was not banned.
case_nftset_unban_some() {
  need_nft
  start_daemon -B nftset -R "$T/bans.rec" || return
  ban 198.18.0.1 198.18.0.2 2001:db8::5
  wait_for 5 has_line "$T/log" "] blocked 2001:db8::5" || fail "no blocked line"
  "$CLIENT" unban 198.18.0.9 198.18.0.1 2001:db8::6 2001:db8::5 >"$T/unban.out" 2>"$T/unban.err"
  expect_eq "unban status" 7 "$?"
  expect_eq "unban output" "unbanned 198.18.0.1
unbanned 2001:db8::5" "$(cat "$T/unban.out")"
  expect_eq "unban errors" "dropmoat: 198.18.0.9 was not banned
dropmoat: 2001:db8::6 was not banned" "$(cat "$T/unban.err")"
  expect_eq "banned4 after unban" "198.18.0.2" "$(nft_elements banned4)"
  expect_eq "banned6 after unban" "" "$(nft_elements banned6)"
  # The last one not banned, after one that is.
  "$CLIENT" unban 198.18.0.2 198.18.0.1 >"$T/unban.out" 2>"$T/unban.err"
  expect_eq "second unban status" 7 "$?"
  expect_eq "second unban output" "unbanned 198.18.0.2" "$(cat "$T/unban.out")"
  expect_eq "banned4 after the second unban" "" "$(nft_elements banned4)"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# One spelling of an address in every tool: what the daemon's log says it
# blocked is what dropmoat list and dropmoat unban write, for the forms a
# formatter may be tempted to write otherwise.
case_nftset_spelling() {
  need_nft
  start_daemon -B nftset -R "$T/bans.rec" || return
  local rows='::11.2.2.3 ::b02:203
::192.0.2.1 ::c000:201
64:ff9b::192.0.2.1 64:ff9b::c000:201
::ffff:0:192.0.2.1 ::ffff:0:c000:201
2001:DB8:0:0:1:0:0:1 2001:db8::1:0:0:1
2001:0:0:1:0:0:0:1 2001:0:0:1::1
0:1:2:3:4:5:6:7 0:1:2:3:4:5:6:7
::ffff:198.18.0.5 198.18.0.5'
  local inputs want
  inputs=$(awk '{print $1}' <<<"$rows")
  want=$(awk '{print $2}' <<<"$rows" | sort)
  # shellcheck disable=SC2086
  ban $inputs
  wait_for 5 eval '[ "$(grep -c "] blocked " "$T/log")" = 8 ]' || fail "not every ban has its line"
  expect_eq "the log's addresses" "$want" "$(sed -n 's/.*] blocked //p' "$T/log" | sort)"
  expect_eq "list's addresses" "$want" "$("$CLIENT" list | awk '{print $1}' | sort)"
  # shellcheck disable=SC2086
  expect_eq "unban's addresses" "$want" "$("$CLIENT" unban $inputs | sed -n 's/^unbanned //p' | sort)"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
}

# --- the set back-end's record of bans (-R) --------------------------------

# What dropmoat list --json says, as "ADDR EXPIRES_MS" lines sorted by
# address ("-" for a ban without end), with the time it was taken (Unix
# milliseconds) on the first line.
list_now() {  # FILE
  python3 -c '
import json, subprocess, sys, time
t = int(time.time() * 1000)
out = subprocess.run([sys.argv[1], "list", "--json"], capture_output=True, text=True, check=True)
print(t)
for b in sorted(json.loads(out.stdout), key=lambda b: b["addr"]):
    print(b["addr"], "-" if b["expires_ms"] is None else b["expires_ms"])
' "$CLIENT" >"$1" || fail "list --json failed"
}
# The two listings BEFORE and AFTER name the same bans, each with what it had
# left less the time between them, within a second; prints what differs.
same_bans_later() {  # BEFORE AFTER
  python3 -c '
import sys
def read(p):
    lines = open(p).read().split("\n")
    return int(lines[0]), dict(l.split() for l in lines[1:] if l)
t0, a = read(sys.argv[1])
t1, b = read(sys.argv[2])
for addr in sorted(set(a) | set(b)):
    if addr not in b: print("lost", addr); continue
    if addr not in a: print("new", addr); continue
    if a[addr] == "-" or b[addr] == "-":
        if a[addr] != b[addr]: print("lifetime", addr, a[addr], b[addr])
        continue
    want = int(a[addr]) - (t1 - t0)
    if abs(int(b[addr]) - want) > 1000: print("time left", addr, a[addr], b[addr], "want", want)
' "$1" "$2"
}

# A reboot leaves no table: a daemon that starts without it puts back every
# ban of its record, with the time it had left, and none that was lifted
# (by dropmoat unban, by nft delete element, by nft flush set), and one
# added by hand (nft add element) as well; while the
# table is there, its set is the truth, also for what was deleted while no
# daemon ran. With and without -T, IPv4 and IPv6.
case_nftset_record() {
  need_nft
  deep_socket_queue
  local lifetime i
  for lifetime in "" "-T 600"; do
    rm -f "$T/bans.rec"
    nft delete table inet dropmoat 2>/dev/null
    : >"$T/log"
    # shellcheck disable=SC2086
    start_daemon -B nftset -R "$T/bans.rec" $lifetime || return
    for i in $(seq 0 899); do echo "10.77.$((i / 250)).$((i % 250 + 1))"; done >"$T/sent"
    for i in $(seq 1 100); do printf '2001:db8:77::%x\n' "$i"; done >>"$T/sent"
    # shellcheck disable=SC2046
    ban $(cat "$T/sent")
    wait_for 10 eval '[ "$(grep -c "] blocked " "$T/log")" -ge 1000 ]' || fail "not every ban made ($lifetime)"
    "$CLIENT" unban $(sed -n '1,50p' "$T/sent") >/dev/null || fail "unban"
    nft delete element inet dropmoat banned4 '{ 10.77.3.1, 10.77.3.2 }' || fail "nft delete element"
    nft flush set inet dropmoat banned6 || fail "nft flush set"
    # Added by hand: the set holds it, so the record does.
    nft add element inet dropmoat banned4 '{ 10.77.9.9 timeout 300s }' || fail "nft add element"
    sleep 0.3  # the notifications read and the record on the disk
    list_now "$T/before"
    expect_eq "bans before ($lifetime)" 849 "$(($(grep -c . "$T/before") - 1))"
    stop_daemon
    nft delete table inet dropmoat
    start_daemon -B nftset -R "$T/bans.rec" $lifetime || return
    log_has "$T/log" "] put back 849 bans from $T/bans.rec (the table was missing; 0 had run out)"
    list_now "$T/after"
    expect_eq "bans put back ($lifetime)" "" "$(same_bans_later "$T/before" "$T/after" | head -5)"
    # Deleted while no daemon ran, the table still there: the set decides,
    # and the record follows it at the next start.
    stop_daemon
    nft delete element inet dropmoat banned4 '{ 10.77.3.3 }'
    : >"$T/log"
    start_daemon -B nftset -R "$T/bans.rec" $lifetime || return
    log_lacks "$T/log" "put back"
    stop_daemon
    nft delete table inet dropmoat
    start_daemon -B nftset -R "$T/bans.rec" $lifetime || return
    list_now "$T/again"
    grep -q '^10\.77\.3\.3 ' "$T/again" && fail "a ban deleted while no daemon ran came back ($lifetime)"
    expect_eq "bans after the second reboot ($lifetime)" 848 "$(($(grep -c . "$T/again") - 1))"
    stop_daemon
    expect_eq "status ($lifetime)" 0 "$STATUS"
  done
  # Without a record (-R ""), a missing table comes back empty.
  nft delete table inet dropmoat
  start_daemon -B nftset -R "" || return
  expect_eq "bans without a record" "" "$("$CLIENT" list)"
  stop_daemon
}

# A flush of a large set while the daemon sleeps overflows its queue of
# notifications: the lifted bans it could not hear of are learnt from the
# set, which is still there, so a reboot brings none of them back.
case_nftset_record_lost() {
  need_nft
  deep_socket_queue
  start_daemon -B nftset -R "$T/bans.rec" || return
  local c i pids=()
  for c in 1 2 3 4 5 6 7 8; do
    # shellcheck disable=SC2046
    "$CLIENT" -S "$T/sock" $(for i in $(seq 0 4999); do echo "10.$((60 + c)).$((i / 250)).$((i % 250 + 1))"; done) &
    pids+=($!)
  done
  for c in "${pids[@]}"; do wait "$c" || fail "a client exited $?"; done
  wait_for 10 eval '[ "$(grep -c "] blocked " "$T/log")" -ge 40000 ]' || fail "not every ban made"
  ban 2001:db8:60::1
  wait_for 5 has_line "$T/log" "] blocked 2001:db8:60::1" || fail "no IPv6 ban"
  kill -STOP "$PID"
  nft flush set inet dropmoat banned4 || fail "nft flush set"
  kill -CONT "$PID"
  ban 10.69.0.1
  wait_for 5 has_line "$T/log" "] blocked 10.69.0.1" || fail "no ban after the flush"
  log_has "$T/log" "] nf_tables notifications were lost: setting table inet dropmoat up again"
  stop_daemon
  nft delete table inet dropmoat
  start_daemon -B nftset -R "$T/bans.rec" || return
  expect_eq "bans after the reboot" "10.69.0.1 forever 0 0
2001:db8:60::1 forever 0 0" "$("$CLIENT" list)"
  stop_daemon
}

# Once the record holds many times more entries than live bans (a flush
# of the set lifted them all), it is written afresh without blocking the
# bans; what comes after goes on the new file and is put back.
case_nftset_record_compact() {
  need_nft
  deep_socket_queue
  start_daemon -B nftset -R "$T/bans.rec" || return
  local i
  # shellcheck disable=SC2046
  ban $(for i in $(seq 0 4999); do echo "10.50.$((i / 250)).$((i % 250 + 1))"; done)
  wait_for 10 eval '[ "$(grep -c "] blocked " "$T/log")" -ge 5000 ]' || fail "not every ban made"
  nft flush set inet dropmoat banned4 || fail "nft flush set"
  ban 10.51.0.1
  # 16 bytes of header and 36 an entry: 5000 bans and 5000 unbans were
  # appended; written afresh, the file holds less than the bans alone.
  wait_for 10 eval '[ "$(stat -c %s "$T/bans.rec")" -lt $((16 + 36 * 5000)) ]' ||
    fail "not compacted: $(stat -c %s "$T/bans.rec") bytes"
  # shellcheck disable=SC2046
  ban $(for i in $(seq 2 100); do echo "10.51.0.$i"; done)
  wait_for 5 has_line "$T/log" "] blocked 10.51.0.100" || fail "no bans after the compaction"
  expect_eq "files beside the record" "bans.rec" "$(cd "$T" && ls bans.rec* | xargs)"
  stop_daemon
  nft delete table inet dropmoat
  start_daemon -B nftset -R "$T/bans.rec" || return
  expect_eq "bans after the reboot" "$(for i in $(seq 1 100); do echo "10.51.0.$i"; done | sort | xargs)" \
    "$("$CLIENT" list | awk '{print $1}' | sort | xargs)"
  stop_daemon
}

# Killed with SIGKILL in the middle of a burst and started again without its
# table: every ban its log calls "blocked" is back.
case_nftset_record_kill() {
  need_nft
  deep_socket_queue
  start_daemon -B nftset -R "$T/bans.rec" || return
  local c i pids=()
  for c in 1 2 3 4 5 6 7 8; do
    for i in $(seq 0 1999); do echo "10.$((80 + c)).$((i / 250)).$((i % 250 + 1))"; done >"$T/sent$c"
    # shellcheck disable=SC2046
    "$CLIENT" -S "$T/sock" $(cat "$T/sent$c") 2>/dev/null &
    pids+=($!)
  done
  wait_for 10 eval '[ "$(grep -c "] blocked " "$T/log")" -ge 3000 ]' || fail "the burst did not start"
  kill -KILL "$PID"
  wait "$PID" 2>/dev/null
  for c in "${pids[@]}"; do wait "$c"; done
  sed -n 's/.*] blocked \([0-9.]*\)$/\1/p' "$T/log" | sort >"$T/blocked"
  local n
  n=$(grep -c . "$T/blocked")
  [ "$n" -lt 16000 ] || fail "the daemon was killed after the burst ($n blocked)"
  nft delete table inet dropmoat
  : >"$T/log"
  start_daemon -B nftset -R "$T/bans.rec" || return
  "$CLIENT" list | sed 's/ .*//' | sort >"$T/listed"
  expect_eq "blocked bans that did not come back" "" "$(comm -23 "$T/blocked" "$T/listed" | head -5)"
  stop_daemon
}

# A listing during a burst from 8 senders is whole, or it fails and says so:
# never a listing that lacks a ban logged before it started, or names one
# twice, with status 0. The listings are checked once the burst is over.
case_nftset_list_burst() {
  need_nft
  deep_socket_queue
  start_daemon -B nftset -R "$T/bans.rec" || return
  local c i pids=() per=6000
  for c in 1 2 3 4 5 6 7 8; do
    for i in $(seq 0 $((per - 1))); do echo "10.$((90 + c)).$((i / 250)).$((i % 250 + 1))"; done >"$T/sent$c"
  done
  for c in 1 2 3 4 5 6 7 8; do
    # shellcheck disable=SC2046
    "$CLIENT" -S "$T/sock" $(cat "$T/sent$c") &
    pids+=($!)
  done
  local turn=0 whole=0 refused=0 logged
  while [ "$turn" -lt 60 ] && [ "$(grep -c "] blocked " "$T/log")" -lt $((8 * per)) ]; do
    turn=$((turn + 1))
    logged=$(grep -c . "$T/log")
    "$CLIENT" list >"$T/list.$turn" 2>"$T/err.$turn"
    echo "$? $logged" >"$T/rc.$turn"
  done
  for c in "${pids[@]}"; do wait "$c" || fail "a client exited $?"; done
  local rc t
  for t in $(seq "$turn"); do
    read -r rc logged <"$T/rc.$t"
    if [ "$rc" = 0 ]; then
      whole=$((whole + 1))
      head -n "$logged" "$T/log" | sed -n 's/.*] blocked \([0-9.]*\)$/\1/p' | sort >"$T/logged"
      sed 's/ .*//' "$T/list.$t" | sort >"$T/listed"
      expect_eq "names listed twice (listing $t)" "" "$(uniq -d "$T/listed" | head -3 | xargs)"
      expect_eq "logged bans not listed (listing $t)" "" "$(comm -23 "$T/logged" "$T/listed" | head -3 | xargs)"
    else
      refused=$((refused + 1))
      expect_eq "status of refused listing $t" 8 "$rc"
      log_has "$T/err.$t" "dropmoat: list: the bans changed during each of 5 readings, so no complete list could be had"
      expect_eq "lines of refused listing $t" "" "$(cat "$T/list.$t")"
    fi
  done
  echo "listings during the burst: $whole whole, $refused refused"
  wait_for 10 eval '[ "$(grep -c "] blocked " "$T/log")" -ge $((8 * per)) ]' || fail "not every ban made"
  expect_eq "listed after the burst" $((8 * per)) "$("$CLIENT" list | grep -c .)"
  stop_daemon
}

run_case "$case_name" "$T/log" "$T/log.*"
