#!/usr/bin/env bash
# Benchmark: reading a "state.changed" tree of 1,000 sessions into the machine state tree, timed
# in Chromium from the text frame to the published tree. ($1, the release build folder, is unused.)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export TARVO_BENCH_OUT=$out
node web/node_modules/vite/bin/vite.js build --config bench/state_tree/vite.config.mjs
node bench/state_tree/run.mjs
