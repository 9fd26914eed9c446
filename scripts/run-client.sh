#!/usr/bin/env bash
# Starts the client; starts the development daemon on 127.0.0.1:9700 beside it (its home a demo
# folder tree under build/) when nothing answers there yet, and stops it again when the client exits.
set -uo pipefail
cd "$(dirname "$0")/.."
exe=$1
shift || true
daemon_pid=""
# In the install demo the daemon on 9700 is the one the client installs.
if [ -z "${TARVO_INSTALL_DEMO:-}" ] && [ -f tools/devdaemon/package.json ] && ! (exec 3<>/dev/tcp/127.0.0.1/9700) 2>/dev/null; then
  # Its own process group, so that stopping it takes every process it started with it.
  setsid node tools/devdaemon/src/cli.js --port 9700 --build-version 0.600.0 --home "$PWD/build/demo-home" --lanes --limits --pinned --git-demo >/tmp/tarvo-devdaemon.log 2>&1 &
  daemon_pid=$!
  echo "started the development daemon on 127.0.0.1:9700 (log: /tmp/tarvo-devdaemon.log)"
fi
stop_daemon() {
  if [ -n "$daemon_pid" ]; then
    kill -- "-$daemon_pid" 2>/dev/null || kill "$daemon_pid" 2>/dev/null
    daemon_pid=""
  fi
}
# The daemon goes with the client, also when the run is interrupted.
trap 'stop_daemon; exit 130' INT TERM
"$exe" "$@"
code=$?
stop_daemon
exit $code
