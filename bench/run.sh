#!/usr/bin/env bash
# Runs every benchmark script bench/bench_*.sh with the build directory and
# prints what each reports. Benchmarks compare against a floor measured in the
# same run, so the ratios mean something on a shared, noisy machine.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: bench/run.sh BUILD_DIR}
# Every benchmark runs even when an earlier one missed its aim or failed;
# the status is 1 when any did, and the last line names them.
failed=()
for b in "$here"/bench_*.sh; do
  [ -e "$b" ] || { echo "no benchmarks yet"; exit 1; }
  echo "== $(basename "$b" .sh)"
  bash "$b" "$build" || failed+=("$(basename "$b" .sh)")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "== missed an aim or failed: ${failed[*]}"
  exit 1
fi
echo "== every benchmark met its aims"
