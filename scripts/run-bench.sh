#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Benchmarks measure; they never fail a build.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
status=0
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  scripts/with-display.sh "$b" || status=1
done
for s in bench/*.sh; do
  [ -x "$s" ] || continue
  echo "== $(basename "$s")"
  "$s" "$build" || status=1
done
exit $status
