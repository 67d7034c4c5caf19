#!/usr/bin/env bash
# The BSD test kernel's fidelity check: real FreeBSD and NetBSD programs
# that nobody here wrote (the esbuild builds that ./dev test fetches into
# BUILD/bsd-programs) run under the translator, and their output must equal
# the Linux build's: --version, a minify of a generated multi-megabyte
# input, a bundle that reads a tree of modules, and the same bundle served
# over HTTP (sockets and kqueue) in a network namespace of its own. On success it writes
# BUILD/bsd-programs/check-passed, which the other BSD tests wait for
# (see require_check.sh); on failure check-failed, with the reason.
set -euo pipefail

BUILD=$1
KERNEL=$BUILD/tests/bsdkernel/bsdkernel
DIR=$BUILD/bsd-programs
rm -f "$DIR/check-passed" "$DIR/check-failed"

skip() {
  echo "SKIP: $*"
  mkdir -p "$DIR"
  echo "skipped: $*" >"$DIR/check-failed"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  echo "$*" >"$DIR/check-failed"
  exit 1
}

[ -d "$DIR" ] || skip "no BSD programs in $DIR (./dev test fetches them with npm pack)"
[ -f "$DIR/unavailable" ] && skip "the BSD programs could not be fetched: $(cat "$DIR/unavailable")"
REF=$DIR/esbuild-linux-x64-0.28.2/package/bin/esbuild
PROGRAMS=(
  "$DIR/esbuild-freebsd-x64-0.28.2/package/bin/esbuild"
  "$DIR/esbuild-netbsd-x64-0.28.2/package/bin/esbuild"
  "$DIR/esbuild-freebsd-64-0.14.54/package/bin/esbuild"
)
for p in "$REF" "${PROGRAMS[@]}"; do
  [ -x "$p" ] || skip "$p is missing (./dev test fetches it)"
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# 60,000 small functions, about 6 MB; the same bytes every run.
awk 'BEGIN {
  for (i = 0; i < 60000; i++)
    printf "function f%d(a, b) { var t = a * %d + b; if (t > %d) { return \"s%d\" + t; } return t - %d; }\n",
      i, i % 97 + 1, i * 7, i, i % 13
  print "console.log(f1(2, 3));"
}' >"$WORK/big.js"

# A small tree of modules: relative imports, a directory's index.js, a
# package.json.
mkdir -p "$WORK/tree/src/lib/deep" "$WORK/tree/src/util"
cat >"$WORK/tree/src/main.js" <<'JS'
import { add } from './lib/math.js';
import { greet } from './util';
import * as deep from './lib/deep/index.js';
console.log(greet('bsd'), add(2, 3), deep.value);
JS
echo 'export function add(a, b) { return a + b; }' >"$WORK/tree/src/lib/math.js"
echo 'export const value = 42 * 2;' >"$WORK/tree/src/lib/deep/index.js"
echo 'export function greet(n) { return "hello " + n; }' >"$WORK/tree/src/util/index.js"
echo '{"name":"tree","version":"1.0.0"}' >"$WORK/tree/package.json"

"$REF" --minify <"$WORK/big.js" >"$WORK/ref-minify.js"
(cd "$WORK/tree" && "$REF" --bundle src/main.js) >"$WORK/ref-bundle.js"
ref_version=$("$REF" --version)
HERE=$(cd "$(dirname "$0")" && pwd)
# The serve check listens on a socket: only in a network namespace of the
# test's own.
serve=0
if unshare -rn true 2>/dev/null; then
  serve=1
  (cd "$WORK/tree" && unshare -rn "$HERE/serve_fetch.sh" "$REF") >"$WORK/ref-serve.js" ||
    fail "the Linux build's serve failed: $(cat "$WORK/tree/serve.log" 2>/dev/null | head -3)"
else
  echo "note: no network namespace (unshare -rn); the serve check is left out"
fi

n=0
for p in "${PROGRAMS[@]}"; do
  n=$((n + 1))
  name=$(basename "$(dirname "$(dirname "$(dirname "$p")")")")
  want=$ref_version
  case "$name" in *-0.14.54) want=0.14.54 ;; esac
  : >"$WORK/err"
  got=$("$KERNEL" "$p" --version 2>>"$WORK/err") || fail "$name --version failed: $(head -3 "$WORK/err")"
  [ "$got" = "$want" ] || fail "$name --version printed '$got', not '$want'"
  "$KERNEL" "$p" --minify <"$WORK/big.js" >"$WORK/minify-$n.js" 2>>"$WORK/err" ||
    fail "$name --minify failed: $(head -3 "$WORK/err")"
  cmp -s "$WORK/ref-minify.js" "$WORK/minify-$n.js" || fail "$name --minify differs from the Linux build's"
  (cd "$WORK/tree" && "$KERNEL" "$p" --bundle src/main.js) >"$WORK/bundle-$n.js" 2>>"$WORK/err" ||
    fail "$name --bundle failed: $(head -3 "$WORK/err")"
  cmp -s "$WORK/ref-bundle.js" "$WORK/bundle-$n.js" || fail "$name --bundle differs from the Linux build's"
  if [ $serve = 1 ]; then
    (cd "$WORK/tree" && unshare -rn "$HERE/serve_fetch.sh" "$KERNEL" "$p") >"$WORK/serve-$n.js" ||
      fail "$name --serve failed: $(head -3 "$WORK/tree/serve.log")"
    cmp -s "$WORK/ref-serve.js" "$WORK/serve-$n.js" || fail "$name --serve answered otherwise than the Linux build"
    cat "$WORK/tree/serve.log" >>"$WORK/err"
  fi
  # The translator says so on stderr when a program makes a call it does
  # not translate; none of these may.
  if grep -q "not translated" "$WORK/err"; then fail "$name: $(grep "not translated" "$WORK/err" | head -1)"; fi
  echo "ok: $name"
done
date -u +%FT%TZ >"$DIR/check-passed"
