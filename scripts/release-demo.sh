#!/usr/bin/env bash
# Runs a command beside the test release server (conn-core/tests/tools/release_server), with the
# client's release settings pointed at it: TARVO_RELEASE_ORIGIN, TARVO_RELEASE_PUBKEY and
# TARVO_RELEASE_CA. So the Chrome bridge set-up of `make run` downloads a bridge that the demo
# server signed. Without the server built, the command runs as it is.
#
# With INSTALL_DEMO=1 (`make run INSTALL_DEMO=1`) the client installs its daemon for real: it runs
# in a fresh HOME, nothing may answer on 127.0.0.1:9700 (where the installed daemon will serve),
# and the development daemon runs on a spare port as the target the installed stand-in daemon
# relays its connections to, so the local machine shows a real tree once installed. Run as the
# superuser, the command runs as the ordinary user TARVO_DEMO_UID (default 47103) instead, since
# the installation refuses the superuser. The installed daemon is stopped when the command ends.
#
# "release-demo.sh --publish VERSION", run beside a running demo, has its release server publish
# the next daemon release VERSION, which the in-app update then installs.
#
# The server also publishes a newer client build (0.900.0) and its change log, which the shell reads
# for the page: Settings > About offers that build, "What's new" lists its notes and installs it.
# The install replaces the executable the client runs from, so the demo runs a copy of the last
# argument (the client) from a folder of its own, removed when the command ends unless an install
# replaced it.
set -uo pipefail
cd "$(dirname "$0")/.."
state=/tmp/tarvo-release-server.json
if [ "${1:-}" = "--publish" ]; then
  version=${2:-}
  if ! printf '%s' "$version" | grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+$'; then
    echo "usage: $0 --publish MAJOR.MINOR.PATCH" >&2
    exit 2
  fi
  if [ ! -r "$state" ]; then
    echo "no release server runs; start the demo first (make run INSTALL_DEMO=1)" >&2
    exit 1
  fi
  read -r origin ca < <(node -e 'const s=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));console.log(s.origin+" "+s.ca)' "$state")
  curl -fsS --cacert "$ca" "$origin/control/publish/$version" >/dev/null || exit 1
  echo "the release server now offers daemon $version"
  exit 0
fi
server=${TARVO_RELEASE_SERVER:-build/conn-core/release_server}
if [ ! -x "$server" ]; then
  exec "$@"
fi
server_args=()
relay_pid=""
demo_home=""
if [ "${INSTALL_DEMO:-}" = "1" ]; then
  if (exec 3<>/dev/tcp/127.0.0.1/9700) 2>/dev/null; then
    echo "something answers on 127.0.0.1:9700; stop it first, the demo installs the daemon there" >&2
    exit 1
  fi
  demo_home=$(mktemp -d /tmp/tarvo-install-demo-XXXXXX)
  # The development daemon picks a free port and prints it.
  exec 4< <(exec setsid node tools/devdaemon/src/cli.js --port 0 --build-version 0.900.0 \
    --home "$demo_home/devdaemon-home" 2>/tmp/tarvo-install-relay.log)
  relay_pid=$!
  relay_line=""
  while read -r relay_line <&4; do
    case "$relay_line" in listening*) break ;; esac
  done
  relay_port=${relay_line#listening }
  server_args=(--relay "127.0.0.1:$relay_port")
  echo "install demo: HOME=$demo_home, the development daemon on 127.0.0.1:$relay_port as the relay target"
  export HOME="$demo_home" TARVO_INSTALL_DEMO=1
  unset XDG_DATA_HOME XDG_CONFIG_HOME
fi
# The server prints one line once it listens; reading it waits for that.
exec 3< <(exec "$server" "${server_args[@]}" 2>/tmp/tarvo-release-server.log)
server_pid=$!
stop_installed() {
  [ -n "$demo_home" ] || return 0
  image="$demo_home/.local/share/tarvo/bin/tarvod"
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/exe" 2>/dev/null)" = "$image" ]; then kill "${proc#/proc/}" 2>/dev/null; fi
  done
  if [ -n "$relay_pid" ]; then kill -- "-$relay_pid" 2>/dev/null || kill "$relay_pid" 2>/dev/null; fi
}
client=""
client_copy=""
stop_server() {
  kill "$server_pid" 2>/dev/null; exec 3<&-; rm -f "$state"; stop_installed
  [ -n "$client_copy" ] || return 0
  # An installed build may still be starting from there; it is small and stays.
  if cmp -s "$client" "$client_copy/tarvo"; then
    rm -rf "$client_copy"
  else
    echo "the client installed in the demo stays in $client_copy"
  fi
}
trap 'stop_server; exit 130' INT TERM
line=""
read -r line <&3 || true
field() { printf '%s' "$line" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>process.stdout.write(String(JSON.parse(s)[process.argv[1]])))' "$1"; }
if [ -n "$line" ]; then
  export TARVO_RELEASE_ORIGIN TARVO_RELEASE_PUBKEY TARVO_RELEASE_CA
  TARVO_RELEASE_ORIGIN=$(field origin)
  TARVO_RELEASE_PUBKEY=$(field pubkey)
  TARVO_RELEASE_CA=$(field ca)
  # Where --publish finds this server.
  printf '%s\n' "$line" >"$state"
  echo "started the release server at $TARVO_RELEASE_ORIGIN (log: /tmp/tarvo-release-server.log)"
fi
run_args=("$@")
client=${run_args[$#-1]:-}
if [ -n "$line" ] && [ "$#" -gt 1 ] && [ -f "$client" ] && [ -x "$client" ]; then
  client_copy=$(mktemp -d /tmp/tarvo-demo-client-XXXXXX)
  cp "$client" "$client_copy/tarvo"
  run_args[$#-1]="$client_copy/tarvo"
  echo "the client runs from $client_copy, which its in-app update may replace"
fi
as_user=()
if [ -n "$demo_home" ]; then
  # The server's CA where the demo's user can read it.
  cp "$TARVO_RELEASE_CA" "$demo_home/release-ca.pem"
  TARVO_RELEASE_CA="$demo_home/release-ca.pem"
  if [ "$(id -u)" = "0" ]; then
    demo_uid=${TARVO_DEMO_UID:-47103}
    chown -R "$demo_uid:$demo_uid" "$demo_home"
    if [ -n "$client_copy" ]; then chown -R "$demo_uid:$demo_uid" "$client_copy"; fi
    mkdir -p -m 0700 "$demo_home/run" && chown "$demo_uid:$demo_uid" "$demo_home/run"
    export XDG_RUNTIME_DIR="$demo_home/run" DBUS_SESSION_BUS_ADDRESS=disabled:
    as_user=(setpriv --reuid="$demo_uid" --regid="$demo_uid" --clear-groups)
    echo "install demo: the client runs as uid $demo_uid"
  fi
fi
"${as_user[@]}" "${run_args[@]}"
code=$?
stop_server
exit $code
