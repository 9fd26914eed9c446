#!/usr/bin/env bash
# Benchmark: reading a "state.changed" tree of 1,000 sessions into the machine state tree, timed
# in Chromium from the text frame to the published tree; then a frame of 56,000 workspaces in the
# whole application against parsing that frame, in Chromium and in WebKitGTK (the bare window of
# $1, the release build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-release}")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export TARVO_BENCH_OUT=$out
node web/node_modules/vite/bin/vite.js build --config bench/state_tree/vite.config.mjs
node bench/state_tree/run.mjs
cd e2e
TARVO_BENCH_BUILD="$build" ../scripts/with-display.sh npx playwright test -c bench.config.ts bench/state_tree.bench.ts 2>&1 \
  | grep -E "WebKitGTK: a state|page error|passed|failed|skipped|Error" || true
