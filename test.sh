#!/usr/bin/env bash
# Builds ZarnGL and runs every test through CTest. Tests that need a GL context
# or a window get one from Xvfb, so this works with or without a display.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"

# One private X server for the unit and gl tests; e2e tests start their own.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
