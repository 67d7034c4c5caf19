#!/usr/bin/env bash
# install_test.sh BUILD_DIR: installs into a scratch directory and checks
# that the files land where they belong and the unit names the daemon.
set -u
build=${1:?usage: install_test.sh BUILD_DIR}
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
# DESTDIR keeps the install inside the scratch directory.
if ! DESTDIR=$dest cmake --install "$build" >"$dest/install.log" 2>&1; then
  cat "$dest/install.log"
  exit 1
fi
rc=0
for f in "$prefix/sbin/dropmoatd" "$prefix/bin/dropmoat" "$prefix/bin/zav"; do
  [ -x "$dest$f" ] || { echo "FAIL: $f not installed executable"; rc=1; }
done
unit=$dest$prefix/lib/systemd/system/dropmoatd.service
if [ ! -f "$unit" ]; then
  echo "FAIL: unit file not installed"
  exit 1
fi
grep -q "^ExecStart=$prefix/sbin/dropmoatd " "$unit" || { echo "FAIL: ExecStart"; rc=1; }
grep -q '^KillSignal=SIGINT$' "$unit" || { echo "FAIL: KillSignal"; rc=1; }
# The installed daemon is the daemon: -h gives the usage text, status 0.
"$dest$prefix/sbin/dropmoatd" -h | head -1 | grep -qx 'Usage: dropmoatd \[-hdLPSMGW\]' ||
  { echo "FAIL: installed dropmoatd -h"; rc=1; }
exit $rc
