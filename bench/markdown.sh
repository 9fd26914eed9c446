#!/usr/bin/env bash
# Benchmark: a finished reply of 24,000 characters parsed and drawn, with 4,000 unclosed backticks
# beside plain text, as a ratio, in Chromium and in WebKitGTK. $1 is the release build folder,
# whose bare WebKitGTK window shows the page.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-release}")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export TARVO_BENCH_OUT=$out
node web/node_modules/vite/bin/vite.js build --config bench/markdown/vite.config.mjs
cd e2e
TARVO_BENCH_BUILD="$build" ../scripts/with-display.sh npx playwright test -c bench.config.ts bench/markdown.bench.ts 2>&1 \
  | grep -E 'markdown reply|page error|passed|failed|skipped|Error' || true
