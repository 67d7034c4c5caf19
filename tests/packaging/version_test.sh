#!/usr/bin/env bash
# version_test.sh VERSION PROGRAM...: each PROGRAM --version prints its own
# name and the project's version as one line on standard output, nothing
# on standard error, and ends with status 0; each PROGRAM --help prints
# what PROGRAM -h prints, with status 0, as users type either first.
set -u
version=${1:?usage: version_test.sh VERSION PROGRAM...}
shift
rc=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for prog in "$@"; do
  out=$("$prog" --version 2>"$tmp/err")
  status=$?
  name=$(basename "$prog")
  if [ "$status" != 0 ] || [ "$out" != "$name $version" ] || [ -s "$tmp/err" ]; then
    echo "FAIL: $prog --version: status $status, stdout [$out], stderr [$(cat "$tmp/err")]"
    rc=1
  fi
  "$prog" -h >"$tmp/h" 2>"$tmp/h.err"
  h=$?
  "$prog" --help >"$tmp/help" 2>"$tmp/help.err"
  help=$?
  if [ "$h" != 0 ] || [ "$help" != 0 ] || [ ! -s "$tmp/h" ] || ! cmp -s "$tmp/h" "$tmp/help" ||
      ! cmp -s "$tmp/h.err" "$tmp/help.err"; then
    echo "FAIL: $prog --help (status $help) is not $prog -h (status $h):"
    diff "$tmp/h" "$tmp/help" | head -5
    rc=1
  fi
done
[ $rc = 0 ] && echo "PASS: $# programs say $version and give their help to --help"
exit $rc
