#!/bin/bash
# sys_smoke on Linux, then as a FreeBSD and as a NetBSD program under the
# BSD test kernel: every check must pass on each.
#   smoke_check.sh BUILD SMOKE
set -u
BUILD=$1
SMOKE=$2
. "$(dirname "$0")/../../bsdkernel/require_check.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
rc=0
run() {
  local name=$1; shift
  mkdir -p "$dir/$name"
  local out
  out=$(timeout 60 "$@" "$dir/$name" 2>&1)
  local status=$?
  echo "== $name (status $status)"
  echo "$out"
  if [ "$status" -ne 0 ] || echo "$out" | grep -q '^FAIL'; then rc=1; fi
}
run linux "$SMOKE"
bsdk_require_check "$BUILD"
run freebsd "$BUILD/tests/bsdkernel/bsdkernel" --freebsd "$SMOKE"
run netbsd "$BUILD/tests/bsdkernel/bsdkernel" --netbsd "$SMOKE"
exit $rc
