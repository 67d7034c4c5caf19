#!/usr/bin/env bash
# unit_security_test.sh SOURCE: systemd-analyze security rates the exposure
# of each unit the tree ships (packaging/*.service.in, as installed under
# /usr) at 2.5 or less. It reads the unit files alone (--offline), so it
# runs without a booted systemd.
set -u
source=${1:?usage: unit_security_test.sh SOURCE}
if ! systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
  echo "SKIP: this systemd-analyze has no --offline (systemd 252 or later has)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rc=0
for in in "$source"/packaging/*.service.in; do
  unit=$tmp/$(basename "$in" .in)
  sed -e 's|@DROPMOAT_SBINDIR@|/usr/sbin|g' -e 's|@DROPMOAT_BINDIR@|/usr/bin|g' "$in" >"$unit"
  # The threshold is in tenths: 25 is an exposure of 2.5.
  if ! systemd-analyze security --offline=true --threshold=25 "$unit" >"$tmp/out" 2>&1; then
    echo "FAIL: $(basename "$unit"): $(grep 'Overall exposure' "$tmp/out")"
    grep '✗' "$tmp/out" | sed 's/^/  /'
    rc=1
  else
    echo "$(basename "$unit"): $(sed -n 's/.*Overall exposure level for [^:]*: //p' "$tmp/out")"
  fi
done
[ $rc = 0 ] && echo "PASS: every unit's exposure is 2.5 or less"
exit $rc
