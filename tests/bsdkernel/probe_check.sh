#!/usr/bin/env bash
# The calls no real program here makes, made by our own FreeBSD program
# (probe/bsd_probe.cc) under the test kernel: files, stat, directory
# records, the path calls, fcntl locks across a fork, signals, AF_UNIX
# datagrams with credentials, SIOCGIFCONF, PF_ROUTE (an address added and
# removed with ip in the test's own network namespace), vfork and execve
# of a Linux stand-in for pfctl (which runs untranslated and records its
# arguments), of a Linux program with an empty environment, of a BSD
# program, and of a BSD program through a Linux shell; on FreeBSD's ABI
# and on NetBSD's. Then the personality named by an option, and signals
# sent to the test kernel.
set -euo pipefail
BUILD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/require_check.sh"
bsdk_require_check "$BUILD"
KERNEL=$BUILD/tests/bsdkernel/bsdkernel
PROBE=$BUILD/tests/bsdkernel/freebsd_probe
NETBSD_PROBE=$BUILD/tests/bsdkernel/netbsd_probe

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cat >"$WORK/pfctl" <<'SH'
#!/bin/sh
printf '%s\n' "$*" >"$STANDIN_RECORD"
SH
chmod +x "$WORK/pfctl"

# SIOCGIFCONF and PF_ROUTE are checked in a network namespace of the
# test's own, whose only interface is lo; IPv6 too where the kernel has it.
IP=$(command -v ip || true)
netns=0
if [ -n "$IP" ] && unshare -rn true 2>/dev/null; then
  netns=1
else
  echo "note: no network namespace (unshare -rn) or no ip; SIOCGIFCONF and PF_ROUTE are left out"
fi
V6=
if [ -e /proc/sys/net/ipv6 ]; then
  V6=ipv6
else
  echo "note: no IPv6 in this kernel; the IPv6 checks of SIOCGIFCONF and PF_ROUTE are left out"
fi
# The rows of numbers.cc marked "probe" for a personality (freebsd,
# netbsd): the names of the calls the probe is said to check.
marked_by_probe() {
  awk -v want="$1" '
    /const NumberRow kFreeBsd\[\]/ { table = "freebsd" }
    /const NumberRow kNetBsd\[\]/ { table = "netbsd" }
    /^};/ { table = "" }
    table == want && /\/\/.*probe/ && match($0, /"[^"]+"/) { print substr($0, RSTART + 1, RLENGTH - 2) }
  ' "$HERE/numbers.cc"
}
# -v logs each call as "bsdkernel: TID: NAME(...)", each result as
# "bsdkernel: TID: call N -> ...", and each program's personality.
VERBOSE='^bsdkernel: [0-9]+: ([a-z_0-9]+\(|call [0-9]+ -> |a (Linux|freebsd|netbsd) program|sysctl )'
for probe in "$PROBE" "$NETBSD_PROBE"; do
  name=$(basename "$probe")
  echo "== $name"
  if [ $netns = 1 ]; then
    # An Ethernet interface beside lo where veth pairs can be made:
    # bsdk0, 198.51.100.9/24.
    unshare -rn sh -c '
      ip link set lo up || exit 125
      if ip link add bsdk0 type veth peer name bsdk1 2>/dev/null; then
        ip link set bsdk1 up && ip link set bsdk0 up && ip addr add 198.51.100.9/24 dev bsdk0 || exit 125
        set -- "$@" veth
      else
        echo "note: no veth pair in the namespace; the Ethernet interface checks are left out" >&2
      fi
      exec "$@"' sh "$KERNEL" -v "$probe" "$WORK" 0 "$WORK/pfctl" "$IP" $V6 >"$WORK/out" 2>"$WORK/log" || true
  else
    "$KERNEL" -v "$probe" "$WORK" "$(id -u)" "$WORK/pfctl" >"$WORK/out" 2>"$WORK/log" || true
  fi
  grep -Ev "$VERBOSE" "$WORK/log" >"$WORK/err" || true
  cat "$WORK/out"
  if [ -s "$WORK/err" ]; then
    echo "stderr:"
    cat "$WORK/err"
  fi
  if grep -q '^FAIL' "$WORK/out" || ! grep -q '^ok a BSD program started by a Linux one is translated$' "$WORK/out"; then
    echo "FAIL: $(basename "$probe") did not pass every check" >&2
    exit 1
  fi
  if grep -q "not translated" "$WORK/err"; then
    echo "FAIL: $name made a call the test kernel does not translate" >&2
    exit 1
  fi
  # Every call numbers.cc says the probe checks was made in this run (all
  # of them only when SIOCGIFCONF and PF_ROUTE ran too).
  if [ $netns = 1 ]; then
    personality=${name%_probe}
    grep -Eo '^bsdkernel: [0-9]+: [a-z_0-9]+\(' "$WORK/log" | sed 's/.*: //; s/($//' | sort -u >"$WORK/made"
    missing=$(marked_by_probe "$personality" | sort -u | comm -23 - "$WORK/made" | tr '\n' ' ')
    if [ -n "$missing" ]; then
      echo "FAIL: numbers.cc marks calls \"probe\" that $name did not make: $missing" >&2
      exit 1
    fi
    count=$(marked_by_probe "$personality" | wc -l)
    echo "ok every call numbers.cc marks \"probe\" for $personality was made ($count calls)"
  fi
done

# The personality: a Linux program runs untranslated (its own exit
# status); a BSD program without its marks runs as FreeBSD only when the
# option says so.
status=0
"$KERNEL" /bin/sh -c 'echo linux; exit 3' >"$WORK/out" 2>&1 || status=$?
if [ "$status" != 3 ] || [ "$(cat "$WORK/out")" != linux ]; then
  echo "FAIL: a Linux program under the test kernel: status $status, output $(head -c 200 "$WORK/out")" >&2
  exit 1
fi
# Each probe with its marks taken off (a Linux-marked ELF, as the daemon
# is): run as the BSD program the option names, and as a Linux program
# (where its BSD entry dies) without it.
unmark() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[7] = 0                                   # EI_OSABI
owner = sys.argv[3].encode() + b"\0"
i = data.find(owner)
data[i:i + len(owner)] = b"Unknown\0"[:len(owner) - 1] + b"\0"  # the note's owner
open(sys.argv[2], "wb").write(data)
PY
  chmod +x "$2"
}
unmark "$PROBE" "$WORK/unmarked" FreeBSD
unmark "$NETBSD_PROBE" "$WORK/unmarked-netbsd" NetBSD
for forced in "--freebsd $WORK/unmarked" "--netbsd $WORK/unmarked-netbsd"; do
  set -- $forced
  status=0
  "$KERNEL" "$1" "$2" echo forced >"$WORK/out" 2>&1 || status=$?
  if [ "$status" != 7 ] || [ "$(cat "$WORK/out")" != forced ]; then
    echo "FAIL: $1 on an unmarked program: status $status, output $(head -c 200 "$WORK/out")" >&2
    exit 1
  fi
  status=0
  "$KERNEL" "$2" echo unforced >"$WORK/out" 2>&1 || status=$?
  if [ "$status" = 7 ]; then
    echo "FAIL: $2 without $1 ran as a BSD program" >&2
    exit 1
  fi
done
status=0
"$KERNEL" --freebsd-program "$WORK/unmarked" /bin/sh -c 'exec "$0" echo by path' "$WORK/unmarked" \
  >"$WORK/out" 2>&1 || status=$?
if [ "$status" != 7 ] || [ "$(cat "$WORK/out")" != "by path" ]; then
  echo "FAIL: --freebsd-program for a program a shell starts: status $status, output $(head -c 200 "$WORK/out")" >&2
  exit 1
fi
echo "ok personality by option and for Linux programs"

# A signal sent to the test kernel reaches the program: its handler runs
# (it is handed the BSD number, its exit status) and the read it blocked
# in fails with EINTR. A background job's SIGINT starts ignored, as a
# daemon started by a script meets it, until the handler is set.
for probe in "$PROBE" "$NETBSD_PROBE"; do
  for pair in HUP:1 INT:2 TERM:15 USR1:30; do
    sig=${pair%%:*}
    want=${pair#*:}
    : >"$WORK/out"
    "$KERNEL" "$probe" wait >"$WORK/out" 2>&1 &
    kernel=$!
    for _ in $(seq 1 100); do
      grep -q waiting "$WORK/out" && break
      sleep 0.05
    done
    kill -"$sig" $kernel
    status=0
    wait $kernel || status=$?
    if [ "$status" != "$want" ]; then
      echo "FAIL: SIG$sig to the test kernel: $(basename "$probe") ended with $status, not $want from its handler" >&2
      exit 1
    fi
  done
done
echo "ok HUP, INT, TERM and USR1 sent to the test kernel go to its program"
