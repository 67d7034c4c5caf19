#!/usr/bin/env bash
# The calls no real program here makes, made by our own FreeBSD program
# (probe/bsd_probe.cc) under the test kernel: files, stat, directory
# records, fcntl locks across a fork, signals, AF_UNIX datagrams,
# SIOCGIFCONF, PF_ROUTE, vfork and execve of a Linux stand-in for pfctl
# (which runs untranslated and records its arguments), of a BSD program,
# and of a BSD program through a Linux shell; on FreeBSD's ABI and on
# NetBSD's.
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
# test's own, whose only interface is lo.
IP=$(command -v ip || true)
netns=0
if [ -n "$IP" ] && unshare -rn true 2>/dev/null; then
  netns=1
else
  echo "note: no network namespace (unshare -rn) or no ip; SIOCGIFCONF and PF_ROUTE are left out"
fi
for probe in "$PROBE" "$NETBSD_PROBE"; do
  echo "== $(basename "$probe")"
  if [ $netns = 1 ]; then
    unshare -rn sh -c 'ip link set lo up && exec "$@"' sh \
      "$KERNEL" "$probe" "$WORK" 0 "$WORK/pfctl" "$IP" >"$WORK/out" 2>"$WORK/err" || true
  else
    "$KERNEL" "$probe" "$WORK" "$(id -u)" "$WORK/pfctl" >"$WORK/out" 2>"$WORK/err" || true
  fi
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
    echo "FAIL: $(basename "$probe") made a call the test kernel does not translate" >&2
    exit 1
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
python3 - "$PROBE" "$WORK/unmarked" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[7] = 0                                   # EI_OSABI
i = data.find(b"FreeBSD\0")
data[i:i + 8] = b"Unknown\0"                  # the ABI note's owner
open(sys.argv[2], "wb").write(data)
PY
chmod +x "$WORK/unmarked"
status=0
"$KERNEL" --freebsd "$WORK/unmarked" echo forced >"$WORK/out" 2>&1 || status=$?
if [ "$status" != 7 ] || [ "$(cat "$WORK/out")" != forced ]; then
  echo "FAIL: --freebsd on an unmarked FreeBSD program: status $status, output $(head -c 200 "$WORK/out")" >&2
  exit 1
fi
status=0
"$KERNEL" --freebsd-program "$WORK/unmarked" /bin/sh -c 'exec "$0" echo by path' "$WORK/unmarked" \
  >"$WORK/out" 2>&1 || status=$?
if [ "$status" != 7 ] || [ "$(cat "$WORK/out")" != "by path" ]; then
  echo "FAIL: --freebsd-program for a program a shell starts: status $status, output $(head -c 200 "$WORK/out")" >&2
  exit 1
fi
echo "ok personality by option and for Linux programs"

# A signal sent to the test kernel reaches the program: its handler runs
# and the read it blocked in fails with EINTR.
"$KERNEL" "$PROBE" wait >"$WORK/out" 2>&1 &
kernel=$!
for _ in $(seq 1 100); do
  grep -q waiting "$WORK/out" && break
  sleep 0.05
done
kill -TERM $kernel
status=0
wait $kernel || status=$?
if [ "$status" != 15 ]; then
  echo "FAIL: SIGTERM to the test kernel: the program ended with $status, not 15 from its handler" >&2
  exit 1
fi
echo "ok a signal to the test kernel goes to its program"
