#!/usr/bin/env bash
# Terminal benchmarks in Chromium and in WebKitGTK: throughput of a 50 MiB flood from the development
# daemon through the terminal pane against a bare terminal widget, and keystroke-to-echo latency
# against a bare widget on a plain WebSocket echo server. $1 is the release build folder, whose bare
# WebKitGTK window shows the page.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-release}")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export TARVO_BENCH_OUT=$out
node web/node_modules/vite/bin/vite.js build --config bench/terminal/vite.config.mjs
cd e2e
TARVO_BENCH_BUILD="$build" ../scripts/with-display.sh npx playwright test -c bench.config.ts bench/terminal.bench.ts 2>&1 \
  | grep -E 'terminal throughput|terminal echo latency|page error|passed|failed|skipped|Error' || true
