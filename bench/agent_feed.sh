#!/usr/bin/env bash
# Benchmark: folding a working session's agent events into the feed, 20,000 events beside 2,000,
# timed in Chromium as the pane folds them: as one list (a snapshot) and one event at a time (the
# live stream). The time per event should hold as the feed grows. ($1, the release build folder,
# is unused.)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export TARVO_BENCH_OUT=$out
node web/node_modules/vite/bin/vite.js build --config bench/agent_feed/vite.config.mjs
node bench/agent_feed/run.mjs
