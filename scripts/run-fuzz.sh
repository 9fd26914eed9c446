#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a short fixed time.
# FUZZ_SECONDS: time per target (default 20); FUZZ_BUILD: build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
build=${FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTARVO_BUILD_FUZZ=ON -DTARVO_BUILD_TESTS=OFF \
  -DTARVO_BUILD_BENCH=OFF -DTARVO_BUILD_GUI=OFF >/dev/null
# Only the fuzz targets: the rest of the tree needs a compiler with std::expected.
cmake --build "$build" --target tarvo_fuzz -j "$(nproc)"
for f in "$build"/conn-core/fuzz_*; do
  [ -x "$f" ] || continue
  echo "== $(basename "$f") for ${seconds}s"
  "$f" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 2>&1 | tail -n 4
done
