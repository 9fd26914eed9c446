#!/usr/bin/env bash
# Memory benchmark: resident memory of the client and of a bare WebKitGTK window showing the same
# bundle, on the development daemon as this computer's daemon, and what a pane opened and closed
# ten times leaves behind. The daemon takes this computer's daemon port, so the run gets a network
# of its own (a new network namespace with only the loopback interface) where it can; without one
# it runs only when nothing answers on that port. $1 is the release build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-release}")
port=9700
filter=${TARVO_BENCH_FILTER:-'resident memory|idle with|four terminal|cycles of a pane|Chromium,|passed|failed|Error'}
run=(env TARVO_BENCH_BUILD="$build" scripts/with-display.sh bash -c 'cd e2e && exec npx playwright test -c bench.config.ts bench/memory.bench.ts')
if unshare -n true 2>/dev/null; then
  isolate=(unshare -n)
elif unshare -rn true 2>/dev/null; then
  isolate=(unshare -rn)
else
  isolate=()
fi
if ((${#isolate[@]})); then
  # The display is made outside and reached through its socket file; the session bus is made
  # inside (its socket may be an abstract one, which belongs to a network).
  scripts/with-display.sh env -u DBUS_SESSION_BUS_ADDRESS "${isolate[@]}" \
    bash -c 'ip link set lo up && exec "$@"' - "${run[@]}" 2>&1 | grep -E "$filter" || true
elif (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
  echo "memory: skipped, something answers on 127.0.0.1:$port and no network namespace can be made"
else
  "${run[@]}" 2>&1 | grep -E "$filter" || true
fi
