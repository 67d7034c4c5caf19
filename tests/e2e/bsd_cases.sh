# Sourced by e2e.sh: the daemon as FreeBSD and NetBSD run it, under the
# BSD test kernel (DROPMOAT_BSD_OS set, DROPMOAT_DAEMON is bsd_daemon.sh).
# The cases of e2e.sh that hold there run unchanged; these are the ones
# whose Linux form needs iptables, or that compare with the Linux program
# (DROPMOAT_LINUX_DAEMON, build/dropmoatd.elf).

# The case's /usr/sbin with a recording pfctl laid over it (pf is the one
# back-end there; the rest of /usr/sbin, ip among it, stays), and, for the
# assimilated start, the case's own assimilated copy of the image.
prepare_bsd() {
  mkdir -p "$T/bsd/up" "$T/bsd/work" || return 1
  mount -t overlay overlay -o "lowerdir=/usr/sbin,upperdir=$T/bsd/up,workdir=$T/bsd/work" /usr/sbin ||
    return 1
  cp "$RECORDER" /usr/sbin/pfctl && chmod 755 /usr/sbin/pfctl || return 1
  if [ "${DROPMOAT_BSD_START:-}" = assimilated ]; then
    cp "${DROPMOAT_BSD_IMAGE:?}" "$T/bsd/dropmoatd" || return 1
    env -i PATH=/usr/bin:/bin sh "$T/bsd/dropmoatd" --assimilate >"$T/bsd/assimilate.out" 2>&1 ||
      { cat "$T/bsd/assimilate.out"; return 1; }
    export DROPMOAT_BSD_PROGRAM=$T/bsd/dropmoatd
  fi
}
# The overlay goes before its layers are removed with T (a case may have
# laid more over it: a bounded number of tries).
unmount_bsd_sbin() {
  local i
  for ((i = 0; i < 5; i++)); do umount /usr/sbin 2>/dev/null || break; done
}

need_bsd() { [ -n "$BSD" ] || skip "a case of the daemon under the BSD test kernel"; }
# The host's name as uname gives it there.
bsd_host_name() { case $BSD in freebsd) echo FreeBSD ;; netbsd) echo NetBSD ;; esac; }

# -h: the usage text with the BSD notes, none of Linux's, on stdout, status
# 0; a usage error gives the message and the same text on stderr, 64; a
# back-end of Linux's is refused, naming the host, 3.
case_bsd_usage() {
  need_bsd
  local golden
  golden=$(dirname "$0")/../daemon/golden
  { sed '/^Linux Requirements:$/,$d' "$golden/usage_linux.txt" | sed '$d'; cat "$golden/notes_bsd.txt"; } \
    >"$T/usage"
  "$DAEMON" -h >"$T/out" 2>"$T/err"
  expect_eq "-h status" 0 "$?"
  cmp -s "$T/usage" "$T/out" || { fail "-h differs from the usage text with the BSD notes"; diff "$T/usage" "$T/out" | head -5; }
  log_lacks "$T/out" "Linux Requirements"
  log_lacks "$T/out" "iptables -t raw"
  expect_eq "-h stderr" "" "$(cat "$T/err")"
  "$DAEMON" -Z -P "$T/pid" -S "$T/sock" >"$T/out" 2>"$T/err"
  expect_eq "usage error status" 64 "$?"
  sed -n 1p "$T/err" | grep -qx '[^ ]*: illegal option -- Z' || fail "no illegal option line: $(sed -n 1p "$T/err")"
  sed 1d "$T/err" >"$T/err.rest"
  cmp -s "$T/usage" "$T/err.rest" || fail "the usage error's text differs from -h's"
  expect_eq "usage error stdout" "" "$(cat "$T/out")"
  local b
  for b in iptables nftset; do
    "$DAEMON" -B "$b" -P "$T/pid" -S "$T/sock" >"$T/out" 2>"$T/err"
    expect_eq "-B $b status" 3 "$?"
    expect_eq "-B $b message" "error: the $b back-end works only on Linux, not on $(bsd_host_name) (-B pfctl)" \
      "$(sed -n 1p "$T/err")"
  done
  [ -e "$T/pid" ] && fail "pid file created"
  [ -e "$T/sock" ] && fail "socket created"
  true
}

# The requests of case_bsd_same_lines, one at a time, each with the line it
# must bring: blocked and already blocked (IPv4, IPv6, networks), and every
# refusal of e2e.sh's refused and ipv6_refused.
bsd_requests=(
  "198.18.0.1|] blocked 198.18.0.1"
  "198.18.0.1|] already blocked 198.18.0.1"
  "2001:db8:77::2|] blocked 2001:db8:77::2"
  "2001:0DB8:77:0::2|] already blocked 2001:db8:77::2"
  "198.51.100.7/24|] blocked 198.51.100.0/24"
  "198.51.100.128/25|] already blocked 198.51.100.128/25"
  "2001:DB8:7::/48|] blocked 2001:db8:7::/48"
  "2001:db8:7:1::9|] already blocked 2001:db8:7:1::9"
  "0.0.0.1|] won't block 0.0.0.1"
  "127.0.0.1|] won't block 127.0.0.1"
  "127.255.0.3|] won't block 127.255.0.3"
  "198.18.0.9|] won't block 198.18.0.9"
  "10.9.8.7|] won't block 10.9.8.7"
  "::1|] won't block ::1"
  "::|] won't block ::"
  "2001:db8:1::7|] won't block 2001:db8:1::7"
  "2001:0db8:0001:0000:0000:0000:0000:0007|] won't block 2001:db8:1::7"
  "fe80::1|] won't block fe80::1"
  "febf:ffff::1|] won't block febf:ffff::1"
  "2001:db8:2::9|] won't block 2001:db8:2::9"
  "::ffff:127.0.0.1|] won't block ::ffff:127.0.0.1"
  "::ffff:10.9.8.7|] won't block ::ffff:10.9.8.7"
  "::ffff:198.18.0.9|] won't block ::ffff:198.18.0.9"
  "::ffff:0.0.0.1|] won't block ::ffff:0.0.0.1"
  "192.0.2.10|] blocked 192.0.2.10"
)
# The daemon's lines for the requests, without their times and with the
# tools' stand-in lines apart; the pfctl runs (each line the stand-in's
# argv and environment) in order.
run_bsd_requests() {  # DAEMON-PROGRAM OUT-PREFIX [OPTION...]
  local row req want
  local -A seen=()
  rm -f "$T/log" "$T/tool.out"
  DAEMON=$1 start_daemon "${@:3}" -W 198.18.0.9 -W 2001:db8:2::9 || return 1
  for row in "${bsd_requests[@]}"; do
    IFS='|' read -r req want <<<"$row"
    # The long form of the own address brings the line of the short one again.
    seen[$want]=$((${seen[$want]:-0} + 1))
    ban "$req"
    wait_for 5 eval '[ "$(line_count "$T/log" "$want")" -ge "${seen[$want]}" ]' ||
      fail "$1: no [$want] for $req"
  done
  wait_for 5 eval '[ "$(wc -l <"$T/tool.out")" -ge 4 ]' || fail "$1: not every pfctl ran"
  stop_daemon
  expect_eq "$1: status" 0 "$STATUS"
  grep -v 'exec_recorder: ' "$T/log" | sed 's/^[^ ]* //' >"$2.lines"
  grep -F 'exec_recorder: ' "$T/log" >"$2.recorder"
  cp "$T/tool.out" "$2.tools"
}

# The same requests to the daemon under the test kernel and to the Linux
# program with -B pfctl, one after the other with the same files: the same
# lines (source place and text), the same pfctl runs with an empty
# environment, the same signals and descriptors in the tool.
case_bsd_same_lines() {
  need_bsd
  ip addr add 10.9.8.7/32 dev lo
  ip addr add 2001:db8:1::7/128 dev lo nodad
  run_bsd_requests "$DAEMON" "$T/bsd" || return
  expect_eq "pfctl runs" "[pfctl][-t][badhosts][-T][add][198.18.0.1] env=0
[pfctl][-t][badhosts][-T][add][2001:db8:77::2] env=0
[pfctl][-t][badhosts][-T][add][198.51.100.0/24] env=0
[pfctl][-t][badhosts][-T][add][2001:db8:7::/48] env=0
[pfctl][-t][badhosts][-T][add][192.0.2.10] env=0" "$(cat "$T/bsd.tools")"
  expect_eq "refusals" 16 "$(line_count "$T/bsd.lines" "] won't block ")"
  run_bsd_requests "${DROPMOAT_LINUX_DAEMON:?}" "$T/linux" -B pfctl || return
  local what
  for what in lines tools; do
    cmp -s "$T/linux.$what" "$T/bsd.$what" ||
      { fail "the $what differ from the Linux program's"; diff "$T/linux.$what" "$T/bsd.$what" | head -20; }
  done
  # The stand-in's own lines: its path, descriptors and ignored signals,
  # as the Linux program's tools get them (SIGINT back at its default,
  # though the case's background job began with it ignored).
  local blk
  for what in linux bsd; do
    sed 's/ SigBlk=[0-9a-f]* / /' "$T/$what.recorder" >"$T/$what.recorder.rest"
    # Every signal the BSDs name is blocked; Linux's SIGSTKFLT and SIGPWR
    # (FreeBSD has neither) and the real-time ones no BSD mask can block.
    for blk in $(sed -n 's/.* SigBlk=\([0-9a-f]*\) .*/\1/p' "$T/$what.recorder"); do
      expect_eq "$what: blocked signals 1-31 in the tool" 5ffb7eff "$(printf '%08x' $((0x$blk & 0x5ffb7eff)))"
    done
  done
  cmp -s "$T/linux.recorder.rest" "$T/bsd.recorder.rest" ||
    { fail "the tools' descriptors or ignored signals differ"; diff "$T/linux.recorder.rest" "$T/bsd.recorder.rest" | head -10; }
}

# Addresses the host gains after start-up, IPv4 and IPv6, on lo and on an
# interface made later, and lost again: what the daemon's PF_ROUTE watch
# reads from the test kernel (e2e.sh's address_added and
# ipv6_address_added, with the recording pfctl as the tool).
case_bsd_address_added() {
  need_bsd
  address_added
  rm -f "$T/log"
  ip link del dm0
  ipv6_address_added
}

# --strace under the test kernel: the lines of runtime's
# StraceShowsTheSocketSetUp for the Linux program, each naming its call:
# the ban socket made close-on-exec, bound under its temporary name with
# the umask of its final mode, its mode and group set without following a
# link, renamed over the path; the group file read; the wait on the ban
# socket and the routing socket; the vfork and execve of pfctl for a ban;
# the files removed at SIGINT.
case_bsd_strace() {
  need_bsd
  start_daemon --strace -M 0660 -G root || return
  ban 10.9.8.7
  wait_for 5 has_line "$T/log" "] blocked 10.9.8.7" || fail "no blocked line"
  wait_for 5 eval '[ -s "$T/tool.out" ]' || fail "pfctl never ran"
  stop_daemon
  expect_eq "status" 0 "$STATUS"
  local tmp=".dropmoatd-$DPID.sock" want
  for want in " strace vfork()" \
    " strace execve(\"/sbin/pfctl\", [\"pfctl\", \"-t\", \"badhosts\", \"-T\", \"add\", \"10.9.8.7\"], [])" \
    " strace socket(1, 524290, 0) -> " " strace umask(0117) -> " \
    " strace bind(" "{AF_UNIX, \"$tmp\"}" " strace fchmodat(" "\"$tmp\", 0660, 0x100) -> 0" \
    " strace open(\"/etc/group\", 0x80000, 00) -> " " strace fchownat(" "\"$tmp\", -1, 0, 0x100) -> 0" \
    " strace renameat(" " strace socket(16, " " strace ppoll([{" " strace sigaction(2, {handler " \
    " strace unlink(\"$T/pid\") -> 0" " strace unlink(\"$T/sock\") -> 0" " strace fstat(3, 0x"; do
    log_has "$T/log" "$want"
  done
  # The order of the socket's set-up: the umask before the bind, mode and
  # group before the rename.
  order() { grep -n -F -- "$1" "$T/log" | head -n 1 | cut -d: -f1; }
  [ "$(order " strace umask(0117)")" -lt "$(order "{AF_UNIX, \"$tmp\"}")" ] || fail "the umask comes after the bind"
  [ "$(order " strace fchownat(")" -lt "$(order " strace renameat(")" ] || fail "the group is set after the rename"
  # Every trace line names its call; none is a number alone.
  expect_eq "trace lines without a call's name" "" \
    "$(grep ' strace ' "$T/log" | grep -v ' strace [a-z_][a-z_0-9]*(' | head -3)"
  expect_eq "unnamed calls" "" "$(grep -E ' strace (syscall|call)?[0-9]+\(' "$T/log" | head -3)"
  # The same calls by name as the Linux program's run (-B pfctl), but for
  # the mode's fchmodat, which Linux's newer fchmodat2 does there.
  mv "$T/log" "$T/bsd.log"
  DAEMON=${DROPMOAT_LINUX_DAEMON:?} start_daemon -B pfctl --strace -M 0660 -G root || return
  ban 10.9.8.7
  wait_for 5 has_line "$T/log" "] blocked 10.9.8.7" || fail "no blocked line from the Linux program"
  stop_daemon
  call_names() { sed -n 's/^[^ ]* strace \([a-z_0-9]*\)(.*/\1/p' "$1" | sed 's/^fchmodat2$/fchmodat/' | sort -u; }
  expect_eq "calls named only by one of the two" "" \
    "$(diff <(call_names "$T/log") <(call_names "$T/bsd.log") | grep '^[<>]')"
}

# -U: each decision line names its sender, with the pid where the kernel
# tells it (NetBSD's sockcred; FreeBSD's has none): e2e.sh's sender.
case_bsd_sender() {
  need_bsd
  sender
}
