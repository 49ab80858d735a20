#!/usr/bin/env bash
# Builds ZarnGL and runs every test through CTest:
#   1. the unit, gl and e2e tests of the Release build;
#   2. the unit and gl tests again, built with AddressSanitizer and UBSan;
#   3. short runs of the libFuzzer targets (a clang build).
# Tests that need a GL context or a window get one from Xvfb, so this works
# with or without a display. Extra arguments go to the first ctest run.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
jobs=$(nproc)
status=0

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
# One private X server for the unit and gl tests; e2e tests start their own.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build --output-on-failure -j"$jobs" "$@" || status=1

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L "unit|gl" || status=1

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release \
  -DZARN_TESTS=OFF -DZARN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" || status=1
exit $status
