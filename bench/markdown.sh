#!/usr/bin/env bash
# Benchmark: a finished reply of 24,000 characters parsed and drawn, with 4,000 unclosed backticks
# beside plain text, as a ratio, in Chromium and in WebKitGTK. $1 is the release build folder,
# whose bare WebKitGTK window shows the page.
exec "$(dirname "$0")/../scripts/page-bench.sh" markdown 'markdown reply' "$@"
