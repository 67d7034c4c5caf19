#!/usr/bin/env bash
# fresh.sh SOURCE DEBS DIR: what a newcomer meets on a fresh Debian 12, and
# what the packages in DEBS do on one. Run by ./dev fresh, as root; it
# downloads a whole system, so it is no part of ./dev test.
#
# DIR/base is a Debian 12 root made once by debootstrap from this machine's
# own mirror and kept for the next run. Two copies of it are checked:
#
#   DIR/root  a chroot (its / is no mount point) with SOURCE's tree in the
#             home of a user: the user's ./dev build prints what to run as
#             root; that, run as printed, installs the packages with its
#             progress showing and leaves no service of theirs enabled or
#             running; then the user builds, and root runs the demo and the
#             tests there.
#   DIR/machine  booted with systemd-nspawn -b --private-network: the
#             packages install, the daemon bans through both back-ends, the
#             units' exposure, the sharing process's unit waits for its
#             password, the README's fail2ban jail starts, and the purge
#             leaves nothing of dropmoat's.
#
# Each check prints PASS, FAIL or NOTE; the summary is at the end, and the
# long outputs stay in DIR/*.log.
set -u
source=${1:?usage: fresh.sh SOURCE DEBS DIR}
debs=${2:?}
dir=${3:?}
[ "$(id -u)" = 0 ] || { echo "fresh: run as root" >&2; exit 1; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rc=0
summary=$dir/summary.txt
: >"$summary"
pass() { echo "PASS: $*" | tee -a "$summary"; }
fail() { echo "FAIL: $*" | tee -a "$summary"; rc=1; }
note() { echo "NOTE: $*" | tee -a "$summary"; }

# The Debian mirror this machine's apt uses (deb822 or one-line form).
mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
    [ -f "$f" ] || continue
    awk '/^URIs:/ && $2 ~ /debian\/?$/ { print $2; exit }
         /^deb / && $2 !~ /^\[/ && $2 ~ /debian\/?$/ { print $2; exit }
         /^deb \[/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\/.*debian\/?$/) { print $i; exit } }' "$f"
  done | head -1
}

base=$dir/base
if [ ! -e "$base/.fresh-complete" ]; then
  url=$(mirror)
  [ -n "$url" ] || url=http://deb.debian.org/debian
  echo "fresh: debootstrap bookworm from $url into $base (log: $dir/debootstrap.log)"
  rm -rf "$base"
  if ! debootstrap bookworm "$base" "$url" >"$dir/debootstrap.log" 2>&1; then
    tail -n 20 "$dir/debootstrap.log"
    echo "fresh: debootstrap failed" >&2
    exit 1
  fi
  touch "$base/.fresh-complete"
fi

# A copy of the base, with the host's resolver so that apt reaches the mirror.
copy_base() {  # TARGET
  rm -rf "$1"
  cp -a "$base" "$1"
  rm -f "$1/.fresh-complete"
  cp -L /etc/resolv.conf "$1/etc/resolv.conf"
}

# Processes whose root is under DIR (the chroot shares the host's pids).
chroot_pids() {  # ROOT NAME
  local p
  for p in $(pgrep -x "$2"); do
    [ "$(readlink "/proc/$p/root")" = "$1" ] && echo "$p"
  done
  return 0
}

######## The chroot: a newcomer's first steps, as a user and as root.
root=$dir/root
mounted=()
undo_mounts() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R -l "${mounted[i]}" 2>/dev/null; done
  mounted=()
}
stop_chroot() {
  local p
  for p in $(pgrep -f . ); do
    [ "$(readlink "/proc/$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "$p" 2>/dev/null
  done
  undo_mounts
}
trap 'stop_chroot' EXIT
copy_base "$root"
for m in proc sys dev dev/pts run; do
  case $m in
    proc) mount -t proc proc "$root/proc" ;;
    run) mount -t tmpfs tmpfs "$root/run" ;;
    *) mount --bind "/$m" "$root/$m" ;;
  esac && mounted+=("$root/$m")
done
mountpoint -q "$root" && note "$root is a mount point: the chroot's / is not what a chroot usually has"
# The builds in the chroot take ./dev's jobs from nproc, which OMP_NUM_THREADS
# bounds: a shared machine's (FRESH_JOBS, 6 unless given).
jobs=${FRESH_JOBS:-6}
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM=dumb OMP_NUM_THREADS="$jobs" "$@"
}
# A login shell of the user's: the PATH a newcomer has (no sbin directories).
as_user() { in_root su - newcomer -c "export OMP_NUM_THREADS=$jobs; $1"; }
user_path=/usr/local/bin:/usr/bin:/bin
in_root useradd -m -s /bin/bash newcomer
tree=/home/newcomer/dropmoat
mkdir -p "$root$tree"
(cd "$source" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf -) | tar -xf - -C "$root$tree"
in_root chown -R newcomer:newcomer /home/newcomer

# 1. The user's first ./dev build: no package yet, so the command to run.
as_user "cd $tree && ./dev build" >"$dir/user-first.log" 2>&1
status=$?
cat "$dir/user-first.log"
line=$(grep -m1 -E "^  (su -c|sudo) " "$dir/user-first.log" | sed 's/^  //')
if [ "$status" != 0 ] && [ -n "$line" ]; then
  pass "the user's ./dev build printed: $line"
else
  fail "the user's ./dev build (status $status) printed no command to run as root"
fi
in_root sh -c 'command -v sudo' >/dev/null && note "this fresh root has sudo" ||
  { case $line in sudo*) fail "a root without sudo was told to use sudo" ;; esac; }

# 2. That command as printed, typed in the user's shell (its PATH), by root
# here since su asks root for no password; each line timed: the install
# shows how far it has come.
start=$(date +%s)
in_root env PATH="$user_path" bash -c "$line" 2>&1 | while IFS= read -r l; do printf '%s %s\n' "$(date +%s)" "$l"; done \
  >"$dir/install.log"
status=${PIPESTATUS[0]}
end=$(date +%s)
lines=$(wc -l <"$dir/install.log")
gap=$(awk -v s="$start" -v e="$end" '{ if ($1 - s > g) g = $1 - s; s = $1 } END { if (e - s > g) g = e - s; print g + 0 }' "$dir/install.log")
grep -E '^[0-9]+ dev: ' "$dir/install.log" | cut -d' ' -f2-
echo "fresh: the install took $((end - start))s, printed $lines lines, longest silence ${gap}s (log: $dir/install.log)"
[ "$status" = 0 ] && pass "the printed command installed the packages" || fail "the printed command: status $status"
if [ "$lines" -ge 20 ] && [ "$gap" -le 60 ]; then
  pass "the install showed its progress ($lines lines, never silent more than ${gap}s)"
else
  fail "the install was silent too long ($lines lines, ${gap}s without a line)"
fi
grep -q "adding arm64 as a foreign architecture" "$dir/install.log" &&
  pass "the install said that it adds arm64 as a foreign architecture" ||
  fail "the install added arm64 without saying so"
in_root dpkg --print-foreign-architectures | grep -qx arm64 || fail "arm64 is not a foreign architecture"
quiet=1
for service in fail2ban sshguard redis-server; do
  enabled=$(ls "$root"/etc/systemd/system/*.wants/ 2>/dev/null | grep -x "$service.service"
            ls "$root"/etc/rc[2-5].d/ 2>/dev/null | grep -E "^S[0-9]*$service\$")
  [ -z "$enabled" ] || { fail "$service is enabled after the install: $enabled"; quiet=0; }
done
for prog in fail2ban-server sshguard redis-server; do
  pids=$(chroot_pids "$root" "$prog")
  [ -z "$pids" ] || { fail "$prog runs after the install (pid $pids)"; quiet=0; }
done
[ -e "$root/usr/sbin/policy-rc.d" ] && fail "the install left /usr/sbin/policy-rc.d behind"
[ $quiet = 1 ] && pass "fail2ban, sshguard and redis-server are neither enabled nor running"

# 3. Now the user builds; root runs the demo and the tests in the same tree.
as_user "cd $tree && ./dev build" >"$dir/user-build.log" 2>&1 &&
  pass "the user's ./dev build, after the install" ||
  { tail -n 20 "$dir/user-build.log"; fail "the user's ./dev build failed (log: $dir/user-build.log)"; }
in_root sh -c "cd $tree && ./dev demo" >"$dir/demo.log" 2>&1
status=$?
if [ "$status" = 0 ] && grep -q "^ *done\.$" "$dir/demo.log"; then
  pass "./dev demo as root in the chroot"
else
  tail -n 15 "$dir/demo.log"
  fail "./dev demo as root in the chroot: status $status (log: $dir/demo.log)"
fi
in_root sh -c "cd $tree && ./dev test" >"$dir/test.log" 2>&1
status=$?
sed -n '/tests passed\|tests failed/,$p' "$dir/test.log" | head -60
[ "$status" = 0 ] && pass "./dev test as root in the chroot" ||
  fail "./dev test as root in the chroot: status $status (log: $dir/test.log)"
stop_chroot
trap - EXIT

######## The machine: the packages under a booted systemd.
machine=$dir/machine
copy_base "$machine"
# What the packages depend on, and what the checks use, from the mirror
# before the boot: the machine has no network of its own. Services stay
# stopped in the chroot; the README's jail is in place for the boot.
printf '#!/bin/sh\nexit 101\n' >"$machine/usr/sbin/policy-rc.d"
chmod 755 "$machine/usr/sbin/policy-rc.d"
mount -t proc proc "$machine/proc"
chroot "$machine" sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q iptables nftables fail2ban python3-systemd' \
  >"$dir/machine-apt.log" 2>&1 || { tail "$dir/machine-apt.log"; fail "the machine's packages did not install"; }
umount "$machine/proc"
rm -f "$machine/usr/sbin/policy-rc.d"
mkdir -p "$machine/fresh"
cp "$debs"/dropmoat_*_amd64.deb "$debs"/dropmoat-share_*_amd64.deb "$machine/fresh/"
awk '/^fail2ban: name the action/ { f = 1 } f && /^```ini$/ { i = 1; next } i && /^```$/ { exit } i' \
  "$source/README.md" >"$machine/etc/fail2ban/jail.d/sshd.local"
cp "$source/tests/packaging/fresh_machine.sh" "$machine/fresh/check.sh"
cat >"$machine/etc/systemd/system/fresh-check.service" <<'UNIT'
[Unit]
Description=the checks of ./dev fresh, then power off
After=multi-user.target

[Service]
Type=simple
ExecStart=/bin/sh -c '/bin/bash /fresh/check.sh >/fresh/report 2>&1; systemctl poweroff'

[Install]
WantedBy=multi-user.target
UNIT
ln -sf /etc/systemd/system/fresh-check.service "$machine/etc/systemd/system/multi-user.target.wants/"
echo "fresh: booting $machine (console: $dir/machine-console.log)"
timeout 900 systemd-nspawn -q -b --keep-unit --register=no --private-network --console=passive \
  -D "$machine" >"$dir/machine-console.log" 2>&1
status=$?
[ "$status" = 0 ] || fail "systemd-nspawn: status $status"
if [ -s "$machine/fresh/report" ]; then
  cat "$machine/fresh/report"
  grep -E '^(PASS|FAIL|NOTE)' "$machine/fresh/report" | sed 's/: /: machine: /' >>"$summary"
  grep -q '^FAIL' "$machine/fresh/report" && rc=1
  grep -q '^DONE' "$machine/fresh/report" || fail "the machine's checks did not finish"
else
  fail "the machine wrote no report (console: $dir/machine-console.log)"
fi

echo
echo "fresh: summary ($summary)"
cat "$summary"
exit $rc
