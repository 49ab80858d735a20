#!/usr/bin/env bash
# Builds ZarnGL, makes the default world's data when it is missing or stale,
# and opens the viewer from the repository root.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zarngl zarnbake

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "zarngl: no X display to open the window on (DISPLAY='${DISPLAY:-}'); start it from a desktop session or as 'xvfb-run -a ./run.sh'" >&2
  exit 1
fi

# data/VERSION is written last by the baker, so a missing or different stamp
# means no world, an interrupted bake or one made by an older baker.
if [ "$(cat data/VERSION 2>/dev/null)" != "$(build/tools/bake/zarnbake --stamp default)" ]; then
  echo "zarngl: baking the default world into data/ (a few minutes, once)" >&2
  mkdir -p data
  build/tools/bake/zarnbake --preset default --output data
fi
exec build/zarngl
