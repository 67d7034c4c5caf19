#!/usr/bin/env bash
# demo_test.sh BUILD_DIR: runs the demo through once and checks what it
# shows, then interrupts a second run and checks that nothing is left.
# Exit status: 0 pass, 1 fail, 77 skip (not root, no namespaces or iptables).
set -u
build=${1:?usage: demo_test.sh BUILD_DIR}
demo=$(dirname "$0")/demo.sh
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the demo needs root"
  exit 77
fi
if ! unshare -n sh -c 'iptables -t raw -S' >/dev/null 2>&1; then
  echo "SKIP: iptables (raw table) does not work in a network namespace here"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
rc=0
fail() { echo "FAIL: $*"; rc=1; }

# The README's first command is the demo, written so that it runs as root on
# a machine without sudo too (Debian installs none when root has a password).
readme=$(dirname "$0")/../../README.md
first=$(awk '/^```sh$/ {inside = 1; next} inside {print; exit}' "$readme")
case $first in
  "./dev demo "*"as root"*) ;;
  *) fail "the README's first command is [$first], not ./dev demo as root" ;;
esac

# Names the run made (from its own output): the two namespaces, the temp dir.
leftovers() {  # OUTPUT
  local ns dir
  for ns in $(grep -o 'dropmoat-demo-[a-z]*-[0-9]*' "$1" | sort -u); do
    ip netns list | grep -qw "$ns" && echo "namespace $ns"
  done
  for dir in $(grep -o '/tmp/dropmoat-demo\.[A-Za-z0-9]*' "$1" | sort -u); do
    [ -e "$dir" ] && echo "directory $dir"
  done
  # The daemon, unless it has ended (a zombie not yet reaped by pid 1 has).
  local pid state
  pid=$(sed -n 's/.*running in the background as process \([0-9]*\);.*/\1/p' "$1")
  if [ -n "$pid" ]; then
    state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ] && echo "process $pid"
  fi
  return 0
}

timeout -s INT 60 "$demo" "$build" >"$out/run" 2>&1 || fail "demo exited $?"
for text in \
    "-> connection refused after" \
    "-A PREROUTING -s 10.77.0.2/32 -j DROP" \
    "-> no answer at all; gave up after" \
    "] blocked 10.77.0.2" \
    "] already blocked 10.77.0.2" \
    "] won't block 10.77.0.1" \
    "] got SIGINT" \
    "socket file gone" \
    "pid file gone" \
    "done."; do
  grep -qF -- "$text" "$out/run" || fail "demo output lacks [$text]"
done
# The shipped image, run through the loader on PATH, where it was built.
daemon=$build/dropmoatd.elf
if [ -x "$build/dropmoatd" ] && [ -x "$build/zav" ]; then
  daemon=$build/dropmoatd
  grep -qF "the shipped image; its launcher runs it through the loader zav found on PATH" \
    "$out/run" || fail "demo output does not say that the image runs"
fi
grep -qF -- " $daemon -d " "$out/run" || fail "the demo did not run $daemon"
[ -z "$(leftovers "$out/run")" ] || fail "left after the demo: $(leftovers "$out/run")"

# Interrupted while the daemon runs (step 5 waits 3 seconds for an answer).
# With job control on, the background demo does not start with SIGINT
# ignored, as it would in a plain script.
timeout -s INT 90 bash -c '
  set -m
  "$0" "$1" >"$2" 2>&1 &
  demo=$!
  # Step 5 reached, or the demo ended before it (then there is nothing to
  # interrupt, and the checks below say what it printed); 60 s for a demo
  # that hangs.
  until grep -q "^== 5\." "$2" || ! kill -0 "$demo" 2>/dev/null || [ "$SECONDS" -ge 60 ]; do
    sleep 0.05
  done
  kill -INT "$demo" 2>/dev/null
  wait "$demo"' "$demo" "$build" "$out/interrupted" 2>"$out/jobs"
grep -qF "demo: interrupted, cleaning up" "$out/interrupted" || fail "no interruption message"
grep -q '^== 5\.' "$out/interrupted" || fail "interrupted run never reached step 5"
[ -z "$(leftovers "$out/interrupted")" ] ||
  fail "left after an interruption: $(leftovers "$out/interrupted")"
if [ "$rc" -ne 0 ]; then
  echo "--- demo output"
  cat "$out/run"
  echo "--- interrupted demo output"
  cat "$out/interrupted"
fi
exit $rc
