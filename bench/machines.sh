#!/usr/bin/env bash
# Eight machines against one, in Chromium and in the real shell: the page's work per state frame,
# the other machines' rows a frame draws again, the sidebar scrolled through 2,000 rows, and
# start-up to the sidebar drawn with every tree, as ratios beside their goals. $1 is the release
# build folder, whose shell is run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-release}")
cd e2e
TARVO_SHELL="$build/shell/tarvo" ../scripts/with-display.sh npx playwright test -c bench.config.ts bench/machines.bench.ts 2>&1 \
  | grep -E "eight machines|bare list|time went|trace|start-up to the sidebar|detail|bench step|page error|passed|failed|Error" || true
