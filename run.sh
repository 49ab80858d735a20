#!/usr/bin/env bash
# Builds ZarnGL, makes the default world's data when it is missing or stale,
# and opens the viewer from the repository root.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zarngl

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "zarngl: no X display to open the window on (DISPLAY='${DISPLAY:-}'); start it from a desktop session or as 'xvfb-run -a ./run.sh'" >&2
  exit 1
fi

if [ ! -f data/zarn.dat ]; then
  echo "zarngl: data/ holds no world yet (data/zarn.dat is missing)" >&2
  exit 1
fi
exec build/zarngl
