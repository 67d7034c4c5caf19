#!/usr/bin/env bash
# Run inside a network namespace of its own (unshare -rn): starts
# "COMMAND... --serve=127.0.0.1:8431" in the current directory, fetches
# /main.js from it once it listens, prints the body, and stops it. Used by
# esbuild_check.sh to compare a BSD program's sockets and kqueue, under the
# translator, with the Linux build's.
set -euo pipefail
ip link set lo up
# esbuild serves until its stdin closes: the pipe keeps it open.
mkfifo hold
"$@" src/main.js --bundle --outdir=out --serve=127.0.0.1:8431 <hold >serve.log 2>&1 &
server=$!
exec 3>hold
trap 'exec 3>&-; kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -f hold' EXIT
python3 - <<'PY'
import sys, time, urllib.request
for _ in range(200):
    try:
        body = urllib.request.urlopen("http://127.0.0.1:8431/main.js", timeout=5).read()
        sys.stdout.buffer.write(body)
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit("the server never answered")
PY
