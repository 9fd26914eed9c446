#!/usr/bin/env bash
# Starts the client with a fleet: `make run-two`'s development daemon on 127.0.0.1:9700 (A) and
# two more, B and C, each behind an enrolling pairing front, all at daemon version 0.729.0.
# FLEET=BC (the default): B and C are one fleet whose record lists their fronts; B is offered
# with a printed pairing code, C is not paired. FLEET=AB: A and B are one fleet, B paired, C
# paired outside it. FLEET=none: A, B and C paired, none in a fleet, the pane limit 64 on A and
# 128 on B. A and B are signed in to one Claude login, C to another. scripts/fleet-demo.sh plays
# another device of the person. The client runs under a home of its own (build/run-fleet-home);
# everything started here stops when it exits.
set -uo pipefail
cd "$(dirname "$0")/.."
exe=$1
shift || true
out=build/run-fleet
(cd e2e && npx tsc lib/tlsFront.ts lib/tlsPeer.ts lib/pairPeer.ts --outDir "../$out" --module commonjs \
  --target es2022 --moduleResolution bundler --esModuleInterop --skipLibCheck --types node --ignoreConfig) || exit 1
printf '{"type":"commonjs"}\n' > "$out/package.json"
NODE_PATH="$PWD/e2e/node_modules" exec node scripts/run-fleet.cjs "$exe" "$@"
