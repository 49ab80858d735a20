#!/usr/bin/env bash
# Builds ZarnGL and runs every test through CTest: the unit, gl and e2e tests of
# the Release build, then short runs of the libFuzzer targets (a clang build).
# Tests that need a GL context or a window get one from Xvfb, so this works
# with or without a display. Extra arguments go to the first ctest run.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=ON >/dev/null
cmake --build build -j"$jobs"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release \
  -DZARN_TESTS=OFF -DZARN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers

status=0
# One private X server for the unit and gl tests; e2e tests start their own.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build --output-on-failure -j"$jobs" "$@" || status=1
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" || status=1
exit $status
