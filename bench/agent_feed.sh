#!/usr/bin/env bash
# Benchmark: the agent feed in Chromium and in WebKitGTK: a working session's events folded into
# the feed, 20,000 beside 2,000 (the time per event should hold); the drawn feed's work per
# appended message at about 2,000 rows beside 200, and a pane opened on about 5,000 beside 200,
# as ratios beside their goals. $1 is the release build folder, whose bare WebKitGTK window shows
# the page.
exec "$(dirname "$0")/../scripts/page-bench.sh" agent_feed 'agent feed' "$@"
