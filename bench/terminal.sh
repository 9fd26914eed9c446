#!/usr/bin/env bash
# Terminal benchmarks in Chromium and in WebKitGTK: throughput of a 50 MiB flood from the development
# daemon through the terminal pane against a bare terminal widget, and keystroke-to-echo latency
# against a bare widget on a plain WebSocket echo server. $1 is the release build folder, whose bare
# WebKitGTK window shows the page; and the bare window's memory with twenty widgets of 10,000 lines
# kept, what a client that held every pane it showed would cost.
exec "$(dirname "$0")/../scripts/page-bench.sh" terminal 'terminal throughput|terminal echo latency|kept terminal widgets' "$@"
