#!/usr/bin/env bash
# Runs a command with an X display and a D-Bus session bus of its own when none is given.
# One Xvfb serves every GUI test of a run; it ends with the command.
set -euo pipefail
# No accessibility bus in test sessions: it only adds noise and start-up time.
export NO_AT_BRIDGE=1
if [ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec "$@"
fi
if [ -z "${DISPLAY:-}" ]; then
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$display"
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@"
else
  "$@"
fi
