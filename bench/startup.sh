#!/usr/bin/env bash
# Start-up benchmark: process start to first paint of the embedded page against a bare
# WebKitGTK window on the same files from disk, as a ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
probe="$build/bench/startup_probe"
if [ ! -x "$probe" ]; then
  echo "startup: $probe is not built (it needs the GUI build)"
  exit 0
fi
scripts/with-display.sh "$probe" compare "$PWD/web/dist" "${STARTUP_RUNS:-9}"
