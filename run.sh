#!/usr/bin/env bash
# Builds ZarnGL, bakes the named world (worlds/default.toml unless a world
# file is given) into data/ when data/ holds another world or an older bake,
# and opens the viewer from the repository root.
#   ./run.sh [WORLD_FILE]        ZARN_PRESET=draft ./run.sh ... bakes faster, coarser
set -euo pipefail
cd "$(dirname "$0")"
world=${1:-worlds/default.toml}
preset=${ZARN_PRESET:-default}
if [ ! -f "$world" ]; then
  echo "zarngl: no world file $world (the shipped ones are in worlds/)" >&2
  exit 1
fi
scripts/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zarngl zarnbake

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "zarngl: no X display to open the window on (DISPLAY='${DISPLAY:-}'); start it from a desktop session or as 'xvfb-run -a ./run.sh'" >&2
  exit 1
fi

# data/VERSION is written last by the baker and names the baker's version, the
# preset and a hash of the world file and its maps: a missing or different
# stamp means no world, an interrupted bake, an older baker or another world.
# A bad world file stops here with the baker's one line.
stamp=$(build/tools/bake/zarnbake --stamp "$preset" --world "$world")
if [ "$(cat data/VERSION 2>/dev/null)" != "$stamp" ]; then
  echo "zarngl: baking $world into data/ (the default preset takes a few minutes)" >&2
  mkdir -p data
  build/tools/bake/zarnbake --world "$world" --preset "$preset" --output data
fi
exec build/zarngl
