#!/usr/bin/env bash
# Starts the client; starts the development daemon on 127.0.0.1:9700 beside it when
# nothing answers there yet, and stops it again when the client exits.
set -uo pipefail
cd "$(dirname "$0")/.."
exe=$1
shift || true
daemon_pid=""
if [ -f tools/devdaemon/package.json ] && ! (exec 3<>/dev/tcp/127.0.0.1/9700) 2>/dev/null; then
  npm --prefix tools/devdaemon start --silent -- --port 9700 >/tmp/tarvo-devdaemon.log 2>&1 &
  daemon_pid=$!
  echo "started the development daemon on 127.0.0.1:9700 (log: /tmp/tarvo-devdaemon.log)"
fi
"$exe" "$@"
code=$?
if [ -n "$daemon_pid" ]; then
  pkill -P "$daemon_pid" 2>/dev/null; kill "$daemon_pid" 2>/dev/null
fi
exit $code
