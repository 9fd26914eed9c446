#!/usr/bin/env bash
# Start-up benchmark: the shell against a bare WebKitGTK window, first paint, as a ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-release}")
cd e2e
TARVO_BENCH_BUILD="$build" ../scripts/with-display.sh npx playwright test -c bench.config.ts bench/startup.bench.ts 2>&1 \
  | grep -E 'start-up to first paint|passed|failed|Error' || true
