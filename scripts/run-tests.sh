#!/usr/bin/env bash
# Runs every test suite: native (ctest), front end (vitest), end to end (playwright).
# Each prints its own summary; the exit code is non-zero when any suite failed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
failed=()
# Each suite's time goes into the summary, to keep an eye on what the run costs.
times=()
started=$SECONDS
lap() {
  times+=("$1 $((SECONDS - started)) s")
  started=$SECONDS
}

echo "== native tests (ctest)"
scripts/with-display.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
  || failed+=(native)
lap ctest

echo "== front-end lint (eslint, prettier, dependency-cruiser)"
(cd web && npx eslint src && npx prettier --check --log-level warn src \
  && npx depcruise src ../tools/devdaemon/src) || failed+=(web-lint)
(cd e2e && npx tsc -p .) || failed+=(e2e-types)
lap lint

echo "== front-end tests (vitest)"
(cd web && npx vitest run) || failed+=(web)
lap vitest

if [ -f tools/devdaemon/package.json ] && grep -q '"test"' tools/devdaemon/package.json; then
  echo "== development daemon tests"
  (cd tools/devdaemon && npm test --silent) || failed+=(devdaemon)
  lap devdaemon
fi

if [ -f e2e/package.json ]; then
  echo "== end-to-end tests (playwright)"
  (cd e2e && ../scripts/with-display.sh npx playwright test) || failed+=(e2e)
  lap playwright
fi

printf -v summary '%s, ' "${times[@]}"
echo "== times: ${summary%, }"

if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
