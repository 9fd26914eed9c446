#!/usr/bin/env bash
# A page benchmark timed by Playwright in Chromium and in the bare WebKitGTK window: builds
# bench/<name>/, runs e2e/bench/<name>.bench.ts and prints the lines matching <figures>.
# Usage: page-bench.sh <name> <figures> [release build folder]
set -euo pipefail
name=$1 figures=$2
cd "$(dirname "$0")/.."
build=$(realpath "${3:-build-release}")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export TARVO_BENCH_OUT=$out
node web/node_modules/vite/bin/vite.js build --config "bench/$name/vite.config.mjs"
cd e2e
TARVO_BENCH_BUILD="$build" ../scripts/with-display.sh npx playwright test -c bench.config.ts "bench/$name.bench.ts" 2>&1 \
  | grep -E "$figures|page error|passed|failed|skipped|Error" || true
