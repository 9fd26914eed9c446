#!/usr/bin/env bash
# Starts the client with two machines: the development daemon on 127.0.0.1:9700 (as `make run`
# starts it) and a second one, paired through a mutual-TLS front the way a paired daemon answers.
# The client runs under a home of its own (build/run-two-home) that lists the second machine, so
# the person's own machines are left alone. Everything started here stops when the client exits.
set -uo pipefail
cd "$(dirname "$0")/.."
exe=$1
shift || true
out=build/run-two
# The front and the certificates are the end-to-end tests' own, compiled for node here.
(cd e2e && npx tsc lib/tlsFront.ts lib/tlsPeer.ts --outDir "../$out" --module commonjs --target es2022 \
  --moduleResolution bundler --esModuleInterop --skipLibCheck --types node --ignoreConfig) || exit 1
printf '{"type":"commonjs"}\n' > "$out/package.json"
NODE_PATH="$PWD/e2e/node_modules" exec node scripts/run-two.cjs "$exe" "$@"
