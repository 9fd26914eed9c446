#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTARVO_BUILD_FUZZ=ON -DTARVO_BUILD_TESTS=OFF \
  -DTARVO_BUILD_BENCH=OFF -DTARVO_BUILD_GUI=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
for f in build-fuzz/conn-core/fuzz_*; do
  [ -x "$f" ] || continue
  echo "== $(basename "$f") for ${seconds}s"
  "$f" -max_total_time="$seconds" -print_final_stats=1 2>&1 | tail -n 4
done
