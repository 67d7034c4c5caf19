# Shell helpers of the end-to-end cases, sourced by tests/e2e/e2e.sh,
# tests/e2e/fleet.sh (and its fleet_hosts.sh), tests/packaging/watchers.sh
# and bench/bench_fleet.sh. It defines functions and the failure count, and
# runs nothing.
#
# A case script: checks what it needs (skip ends it with status 77), runs
# itself again inside namespaces of its own (enter_namespaces), makes its
# scratch directory T (make_scratch), then runs its case (run_case): status
# 0 pass, 1 fail.

skip() {  # REASON
  echo "SKIP: $*"
  exit 77
}

need_root() {  # FOR-WHAT
  [ "$(id -u)" -eq 0 ] || skip "needs root for $*"
}

need_commands() {  # COMMAND...
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null || skip "no $c here"
  done
}

# The programs under test, built: a missing one fails the case.
need_programs() {  # FILE...
  local p
  for p in "$@"; do
    [ -x "$p" ] || { echo "FAIL: $p is missing (not built?)"; exit 1; }
  done
}

need_namespaces() {
  unshare -n -m -p -f --mount-proc true 2>/dev/null ||
    skip "cannot create network, mount and pid namespaces here"
}

# Runs CMD... (the script again) as pid 1 of fresh network, mount and pid
# namespaces, with VAR set so that the second run knows it is inside. When
# it ends, the kernel ends every process it left and the namespaces vanish.
enter_namespaces() {  # VAR CMD...
  local var=$1
  shift
  export "$var=1"
  exec unshare -n -m -p -f --mount-proc --kill-child "$@"
}

# What a script leaves besides T (a cgroup, say): it defines this again.
cleanup_extra() { :; }

cleanup() {
  # A subshell killed early may still run this trap: only the main shell
  # cleans up. It is pid 1 of the namespace: its end ends every process left.
  # Asked of a child process, not of BASHPID: a child of this shell killed
  # between its fork and its exec has been seen to run this trap with
  # BASHPID equal to main_shell.
  [ "$BASHPID" = "$main_shell" ] && [ "$(exec sh -c 'echo $PPID')" = "$main_shell" ] || return 0
  cleanup_extra
  rm -rf "$T"
}

# The case's scratch directory T (/tmp/dropmoat-NAME.*, readable by the
# unprivileged users a case runs as), removed when the script ends, and the
# loopback interface of its network namespace up.
make_scratch() {  # NAME
  T=$(mktemp -d "/tmp/dropmoat-$1.XXXXXX") || { echo "FAIL: no scratch directory"; exit 1; }
  chmod 755 "$T"
  main_shell=$BASHPID
  trap cleanup EXIT
  ip link set lo up
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_eq() {  # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# Polls CMD... every 20 ms for at most SECONDS.
wait_for() {  # SECONDS CMD...
  local i tries=$(($1 * 50))
  shift
  for ((i = 0; i < tries; i++)); do
    if "$@"; then return 0; fi
    sleep 0.02
  done
  return 1
}

# The daemon is ready once the socket at SOCK is its own and its
# termination handlers are installed (SIGHUP, SIGINT, SIGTERM caught: mask
# 0x4003). A daemon binds its socket as .dropmoatd-PID.sock in the socket's
# directory (the name the kernel keeps showing in /proc/net/unix) and then
# renames it over SOCK: its socket is at SOCK once that name is gone and a
# socket of that name is among its descriptors. While an old instance's file
# still exists, a successor that has not yet execed shows the handlers of
# the shell that forked it (the script's, set by its EXIT trap). A socket
# bound at SOCK itself counts too (relative: bound from "/").
is_ready() {  # PID SOCK
  [ -S "$2" ] || return 1
  local pid cgt inode fds
  pid=$(daemon_of "$1")
  [ -e "$(dirname "$2")/.dropmoatd-$pid.sock" ] && return 1
  [ -e "$(dirname "$2")/.dropmoatd-$pid.keep" ] && return 1
  # The BSD test kernel keeps its program's handlers itself, so the Linux
  # ones in /proc stay as they were; there the daemon's holding its
  # termination signals from before its bind until its handlers are in
  # place is what makes a signal sent from here on handled.
  if ! run_by_bsd_kernel "$pid"; then
    cgt=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || return 1
    [ -n "$cgt" ] && [ $((0x$cgt & 0x4003)) -eq $((0x4003)) ] || return 1
  fi
  fds=$(ls -l "/proc/$pid/fd" 2>/dev/null) || return 1
  for inode in $(awk -v p=".dropmoatd-$pid.sock" -v s="$2" '$8 == p || $8 == s || "/" $8 == s {print $7}' /proc/net/unix); do
    case $fds in *"socket:[$inode]"*) return 0 ;; esac
  done
  return 1
}
# The daemon's own process when PID is that of the BSD test kernel
# (DROPMOAT_BSD_KERNEL) running it: the program that the kernel's tracer,
# its child, traces as its own child, whose pid the daemon writes and
# logs. Any other PID is the daemon's own.
daemon_of() {  # PID
  local kernel=${DROPMOAT_BSD_KERNEL:-} pid=$1 i child
  for i in 1 2; do
    [ -n "$kernel" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$kernel")" ] || break
    child=$(awk -v p="$pid" '{ sub(/^.*\) /, ""); if ($2 == p) { print FILENAME; exit } }' \
      /proc/[0-9]*/stat 2>/dev/null)
    child=${child#/proc/}
    pid=${child%/stat}
  done
  echo "$pid"
}
# PID is a program that the BSD test kernel traces.
run_by_bsd_kernel() {  # PID
  local kernel=${DROPMOAT_BSD_KERNEL:-} tracer
  [ -n "$kernel" ] || return 1
  tracer=$(awk '/^TracerPid:/ {print $2}' "/proc/$1/status" 2>/dev/null)
  [ -n "$tracer" ] && [ "$tracer" != 0 ] &&
    [ "$(readlink "/proc/$tracer/exe" 2>/dev/null)" = "$(readlink -f "$kernel")" ]
}
# The pid file names PID: a takeover is complete.
pid_file_is() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }

# Starts $DAEMON in the foreground with the case's pid file $T/pid, its
# socket DAEMON_SOCK and ARGS; its standard error goes to DAEMON_LOG (the
# two are $T/sock and $T/log unless the script says otherwise), its
# standard output (and so the tools') to $T/tool.out. Sets PID, and DPID
# to the daemon's own pid (daemon_of); returns once the daemon is ready
# and holds the pid file. With QEMU set, the daemon is the aarch64 program
# and must run under that handler.
start_daemon() {  # ARGS...
  local log=${DAEMON_LOG:-$T/log} sock=${DAEMON_SOCK:-$T/sock}
  "$DAEMON" -P "$T/pid" -S "$sock" "$@" 2>>"$log" >>"$T/tool.out" &
  PID=$!
  if ! wait_for 5 is_ready "$PID" "$sock"; then
    fail "daemon $* did not become ready"
    cat "$log"
    return 1
  fi
  # The kernel's record of the process's executable is then qemu.
  if [ -n "${QEMU:-}" ] && [ "$(readlink "/proc/$PID/exe")" != "$(readlink -f "$QEMU")" ]; then
    fail "daemon $PID runs $(readlink "/proc/$PID/exe"), not the aarch64 program under $QEMU"
    return 1
  fi
  DPID=$(daemon_of "$PID")
  case " $* " in *" -P "*) return 0 ;; esac
  if ! wait_for 5 pid_file_is "$T/pid" "$DPID"; then
    fail "daemon $* did not take over the pid file"
    return 1
  fi
}

# Runs the function case_NAME; on failure shows the end of each file that
# exists (the daemon's log and the like) and exits 1, else says PASS. The
# files are patterns, expanded once the case has made them (quote them).
# The daemon's end and its lines, and the client's request, for every
# script that starts a daemon of its own.
is_gone() { ! kill -0 "$1" 2>/dev/null; }
has_line() { grep -qF -- "$2" "$1" 2>/dev/null; }
line_count() { grep -cF -- "$2" "$1" 2>/dev/null || true; }

# Waits at most 10 seconds for PID to end and puts its exit status into
# STATUS; a daemon that does not end is killed (status 137).
wait_status() {  # PID
  (sleep 10 && kill -KILL "$1" 2>/dev/null) &
  local watchdog=$!
  wait "$1"
  STATUS=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  return 0
}

# Sends SIGINT and collects the exit status into STATUS.
stop_daemon() {
  kill -INT "$PID" 2>/dev/null
  wait_status "$PID"
}

ban() { "$CLIENT" -S "$T/sock" "$@" || fail "client $* exited $?"; }

need_iptables() {
  if [ ! -x /usr/sbin/iptables ] || ! iptables -t raw -S >/dev/null 2>&1; then
    skip "iptables (raw table) does not work in a network namespace here"
  fi
}
need_nft() {
  if ! command -v nft >/dev/null || ! nft list tables >/dev/null 2>&1; then
    skip "nft does not work in a network namespace here"
  fi
}

run_case() {  # NAME FILE-PATTERN...
  local name=$1 pattern f
  shift
  if ! declare -F "case_$name" >/dev/null; then
    echo "${0##*/}: no case $name"
    exit 64
  fi
  "case_$name"
  if [ "$failures" -ne 0 ]; then
    for pattern in "$@"; do
      for f in $pattern; do
        [ -e "$f" ] || continue
        echo "--- $f"
        tail -n 200 "$f"
      done
    done
    exit 1
  fi
  echo "PASS: $name"
}
