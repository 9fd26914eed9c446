#!/usr/bin/env bash
# Runs a command beside the test release server (conn-core/tests/tools/release_server), with the
# client's release settings pointed at it: TARVO_RELEASE_ORIGIN, TARVO_RELEASE_PUBKEY and
# TARVO_RELEASE_CA. So the Chrome bridge set-up of `make run` downloads a bridge that the demo
# server signed. Without the server built, the command runs as it is.
set -uo pipefail
cd "$(dirname "$0")/.."
server=${TARVO_RELEASE_SERVER:-build/conn-core/release_server}
if [ ! -x "$server" ]; then
  exec "$@"
fi
# The server prints one line once it listens; reading it waits for that.
exec 3< <(exec "$server" 2>/tmp/tarvo-release-server.log)
server_pid=$!
stop_server() { kill "$server_pid" 2>/dev/null; exec 3<&-; }
trap 'stop_server; exit 130' INT TERM
line=""
read -r line <&3 || true
field() { printf '%s' "$line" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>process.stdout.write(String(JSON.parse(s)[process.argv[1]])))' "$1"; }
if [ -n "$line" ]; then
  export TARVO_RELEASE_ORIGIN TARVO_RELEASE_PUBKEY TARVO_RELEASE_CA
  TARVO_RELEASE_ORIGIN=$(field origin)
  TARVO_RELEASE_PUBKEY=$(field pubkey)
  TARVO_RELEASE_CA=$(field ca)
  echo "started the release server at $TARVO_RELEASE_ORIGIN (log: /tmp/tarvo-release-server.log)"
fi
"$@"
code=$?
stop_server
exit $code
