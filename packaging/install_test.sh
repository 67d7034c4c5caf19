#!/usr/bin/env bash
# install_test.sh BUILD_DIR: installs into a scratch directory and checks
# that the files land where they belong, the unit names the daemon, and the
# daemon installed is the shipped one, made native.
set -u
build=${1:?usage: install_test.sh BUILD_DIR}
dest=$(mktemp -d)
# cmake --install writes its list of installed files into the build
# directory, always. The test leaves that file as it found it: a manifest of
# the user's own install is put back, one of ours is removed.
manifest=$build/install_manifest.txt
had_manifest=0
if [ -e "$manifest" ]; then
  cp -p "$manifest" "$dest/manifest.saved"
  had_manifest=1
fi
restore_manifest() {
  if [ "$had_manifest" = 1 ]; then
    [ -e "$dest/manifest.saved" ] && mv -f "$dest/manifest.saved" "$manifest"
  else
    rm -f "$manifest"
  fi
  return 0
}
trap 'restore_manifest; rm -rf "$dest"' EXIT
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
# DESTDIR keeps the install inside the scratch directory.
if ! DESTDIR=$dest cmake --install "$build" >"$dest/install.log" 2>&1; then
  cat "$dest/install.log"
  exit 1
fi
rc=0
for f in "$prefix/sbin/dropmoatd" "$prefix/bin/dropmoat" "$prefix/bin/zav" "$prefix/bin/zavtool" \
    "$prefix/libexec/dropmoat/sshg-fw-dropmoat"; do
  [ -x "$dest$f" ] || { echo "FAIL: $f not installed executable"; rc=1; }
done
for f in "$prefix/share/man/man8/dropmoatd.8" "$prefix/share/man/man1/dropmoat.1" \
    "$prefix/share/man/man1/zav.1" "$prefix/share/man/man1/zavtool.1" \
    "$prefix/etc/fail2ban/action.d/dropmoat.conf"; do
  [ -f "$dest$f" ] || { echo "FAIL: $f not installed"; rc=1; }
done
unit=$dest$prefix/lib/systemd/system/dropmoatd.service
if [ ! -f "$unit" ]; then
  echo "FAIL: unit file not installed"
  exit 1
fi
grep -q "^ExecStart=$prefix/sbin/dropmoatd " "$unit" || { echo "FAIL: ExecStart"; rc=1; }
rotate=$dest$prefix/etc/logrotate.d/dropmoatd
grep -q 'pkill -USR1 -L -F /var/run/dropmoat.pid' "$rotate" 2>/dev/null ||
  { echo "FAIL: logrotate file not installed as $prefix/etc/logrotate.d/dropmoatd"; rc=1; }
grep -q '^KillSignal=SIGINT$' "$unit" || { echo "FAIL: KillSignal"; rc=1; }
grep -q '^Restart=on-failure$' "$unit" || { echo "FAIL: Restart"; rc=1; }
grep -q '^StartLimitIntervalSec=0$' "$unit" || { echo "FAIL: StartLimitIntervalSec"; rc=1; }
grep -q -- ' -M 0660 -G dropmoat -U$' "$unit" || { echo "FAIL: socket mode, group, senders"; rc=1; }
# The group the unit names is made by the shipped sysusers.d file, as
# systemd-sysusers reads it (into a scratch root, never the machine's).
sysusers=$dest$prefix/lib/sysusers.d/dropmoat.conf
if [ ! -f "$sysusers" ]; then
  echo "FAIL: sysusers.d file not installed"
  rc=1
elif command -v systemd-sysusers >/dev/null; then
  mkdir -p "$dest/root/etc"
  if ! systemd-sysusers --root="$dest/root" "$sysusers" >"$dest/sysusers.log" 2>&1; then
    echo "FAIL: systemd-sysusers: $(cat "$dest/sysusers.log")"
    rc=1
  fi
  grep -q '^dropmoat:x:[0-9]*:$' "$dest/root/etc/group" ||
    { echo "FAIL: no group dropmoat made: $(cat "$dest/root/etc/group" 2>/dev/null)"; rc=1; }
else
  echo "note: no systemd-sysusers, the group is not made"
fi
daemon=$dest$prefix/sbin/dropmoatd
# systemd's own reader accepts the unit FILE (a copy whose ExecStart names
# the program inside DESTDIR, which verify wants to find), and rates its
# sandbox at THRESHOLD tenths or better.
check_unit() {  # FILE THRESHOLD
  local name
  name=$(basename "$1")
  sed "s|^ExecStart=$prefix/|ExecStart=$dest$prefix/|" "$1" >"$dest/check/$name"
  if ! systemd-analyze verify --man=no --recursive-errors=no "$dest/check/$name" \
      >"$dest/verify.log" 2>&1 || grep -q "${name%.service}" "$dest/verify.log"; then
    echo "FAIL: systemd-analyze verify $name:"
    cat "$dest/verify.log"
    rc=1
  fi
  if ! systemd-analyze security --offline=yes --threshold="$2" "$dest/check/$name" \
      >"$dest/security.log" 2>&1; then
    echo "FAIL: systemd-analyze security $name: $(grep 'Overall exposure' "$dest/security.log")"
    rc=1
  fi
}
# systemd's own reader accepts the unit (a copy whose ExecStart names the
# daemon inside DESTDIR, which verify wants to find), and rates its sandbox.
if command -v systemd-analyze >/dev/null; then
  mkdir "$dest/check"
  # 5.0 or less is "OK" on systemd's scale (an unhardened unit is 9.6).
  check_unit "$unit" 50
else
  echo "note: no systemd-analyze, the unit is not verified"
fi
# MemoryDenyWriteExecute= refuses every mapping that is writable and
# executable and every mprotect that adds PROT_EXEC: the daemon (started by
# the kernel, as systemd starts it) makes none and has no such segment.
if readelf -lW "$daemon" | awk '$1 == "LOAD" || $1 == "GNU_STACK"' | grep -q 'W.*E'; then
  echo "FAIL: installed dropmoatd has a writable and executable segment"
  rc=1
fi
if strace -f -o "$dest/mm.trace" -e trace=mmap,mprotect,pkey_mprotect "$daemon" -h >/dev/null 2>&1; then
  if grep -E 'mprotect\(.*PROT_EXEC|mmap\(.*(PROT_WRITE\|PROT_EXEC|PROT_EXEC\|PROT_WRITE)' "$dest/mm.trace"; then
    echo "FAIL: installed dropmoatd maps memory in a way MemoryDenyWriteExecute= refuses"
    rc=1
  fi
else
  echo "note: strace does not work here, the daemon's mappings are not checked"
fi
# The installed daemon is the shipped image made native: an ELF file that
# the kernel runs (systemd executes it directly), still holding its store.
magic=$(head -c 4 "$daemon" | od -An -tx1 | tr -d ' \n')
[ "$magic" = 7f454c46 ] || { echo "FAIL: installed dropmoatd starts with [$magic], not an ELF header"; rc=1; }
"$daemon" -h | head -1 | grep -qx 'Usage: dropmoatd \[-hdLPSMGW\]' ||
  { echo "FAIL: installed dropmoatd -h"; rc=1; }
unzip -l "$daemon" 2>/dev/null | grep -q ' \.symtab\.amd64$' ||
  { echo "FAIL: installed dropmoatd has no .symtab.amd64 in its store"; rc=1; }
# Started by the kernel, it finds its own store and names its functions.
"$daemon" --ftrace -h 2>"$dest/ftrace" >/dev/null
grep -q ' ftrace  *GetOpts$' "$dest/ftrace" ||
  { echo "FAIL: installed dropmoatd --ftrace -h: $(head -1 "$dest/ftrace")"; rc=1; }
# The sharing process beside the daemon, when it was built: its unit runs
# it as its own user after the daemon, restarts it after a failure, and
# systemd's reader accepts it; sysusers.d makes the user.
if [ -x "$build/dropmoat-share" ]; then
  share_unit=$dest$prefix/lib/systemd/system/dropmoat-share.service
  [ -x "$dest$prefix/bin/dropmoat-share" ] || { echo "FAIL: dropmoat-share not installed"; rc=1; }
  [ -f "$dest$prefix/share/man/man8/dropmoat-share.8" ] ||
    { echo "FAIL: $prefix/share/man/man8/dropmoat-share.8 not installed"; rc=1; }
  [ -f "$dest$prefix/share/doc/dropmoat-share/redis-fleet.conf" ] ||
    { echo "FAIL: $prefix/share/doc/dropmoat-share/redis-fleet.conf not installed"; rc=1; }
  grep -q "^ExecStart=$prefix/bin/dropmoat-share " "$share_unit" || { echo "FAIL: share ExecStart"; rc=1; }
  for line in '^User=dropmoat-share$' '^SupplementaryGroups=dropmoat$' '^After=dropmoatd.service' \
      '^After=.* systemd-sysctl.service' '^Restart=on-failure$'; do
    grep -q "$line" "$share_unit" || { echo "FAIL: share unit lacks $line"; rc=1; }
  done
  # systemd-sysusers makes the user from the file, into the scratch root.
  share_sysusers=$dest$prefix/lib/sysusers.d/dropmoat-share.conf
  if command -v systemd-sysusers >/dev/null; then
    systemd-sysusers --root="$dest/root" "$sysusers" "$share_sysusers" >"$dest/sysusers.log" 2>&1 ||
      { echo "FAIL: systemd-sysusers (share): $(cat "$dest/sysusers.log")"; rc=1; }
    grep -q '^dropmoat-share:x:[0-9]*:[0-9]*:[^:]*:/var/lib/dropmoat-share:' "$dest/root/etc/passwd" ||
      { echo "FAIL: no user dropmoat-share made: $(cat "$dest/root/etc/passwd" 2>/dev/null)"; rc=1; }
  else
    grep -q '^u dropmoat-share ' "$share_sysusers" || { echo "FAIL: no sysusers.d line for dropmoat-share"; rc=1; }
  fi
  command -v systemd-analyze >/dev/null && check_unit "$share_unit" 30
fi
# Installed under another prefix, the unit names the daemon there. (Staged
# too: an install without DESTDIR would create the group on this machine.)
alt=/opt/dropmoat-install-test
if ! DESTDIR=$dest/staged cmake --install "$build" --prefix "$alt" >"$dest/install.log" 2>&1; then
  cat "$dest/install.log"
  exit 1
fi
grep -q "^ExecStart=$alt/sbin/dropmoatd " "$dest/staged$alt/lib/systemd/system/dropmoatd.service" ||
  { echo "FAIL: ExecStart after --prefix: $(grep ExecStart "$dest/staged$alt/lib/systemd/system/dropmoatd.service")"; rc=1; }
[ -x "$dest/staged$alt/sbin/dropmoatd" ] || { echo "FAIL: no daemon under --prefix"; rc=1; }
restore_manifest
if [ "$had_manifest" = 0 ] && [ -e "$manifest" ]; then
  echo "FAIL: $manifest left behind"
  rc=1
fi
exit $rc
