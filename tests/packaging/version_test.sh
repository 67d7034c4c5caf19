#!/usr/bin/env bash
# version_test.sh VERSION PROGRAM...: each PROGRAM --version prints its own
# name and the project's version as one line on standard output, nothing
# on standard error, and ends with status 0.
set -u
version=${1:?usage: version_test.sh VERSION PROGRAM...}
shift
rc=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for prog in "$@"; do
  out=$("$prog" --version 2>"$err")
  status=$?
  name=$(basename "$prog")
  if [ "$status" != 0 ] || [ "$out" != "$name $version" ] || [ -s "$err" ]; then
    echo "FAIL: $prog --version: status $status, stdout [$out], stderr [$(cat "$err")]"
    rc=1
  fi
done
[ $rc = 0 ] && echo "PASS: $# programs say $version"
exit $rc
