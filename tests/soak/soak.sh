#!/usr/bin/env bash
# Soak run: builds what it needs (the checked viewer, tests/soak/soak.cpp's
# driver, the baker), bakes the draft world if its stamp changed, and flies
# the viewer over it for the given time with random keys, mouse moves and
# resizes. It fails on a crash, a GL error, anything on stderr, a hang, or
# memory that grows over the run; see tests/soak/soak.cpp for the run and
# tests/support/soak_verdict.h for the memory verdict.
#
#   ./soak.sh [SECONDS]          default 1800; the warm-up is a quarter of it,
#                                at least 20 s and at most 120 s
#   --build DIR                  use the build in DIR (default build/)
#   --world DIR                  fly over the baked world in DIR (e.g. data)
#                                instead of the draft world
#   --viewer NAME                another checked viewer of the build, such as
#                                zarngl-leaky-frame or zarngl-leaky-resize,
#                                which leak 4 kB a frame or a resize (the soak
#                                must fail them)
#   --seed N                     the random actions of an earlier run again
#   --heaptrack FILE             record the viewer's allocations with heaptrack
#                                (heaptrack_print FILE attributes them)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build
world=
viewer=zarngl-checked
driver_options=()
while [ $# -gt 1 ] && [ "${1#--}" != "$1" ]; do
  case $1 in
    --build) build=$2 ;;
    --world) world=$2 ;;
    --viewer) viewer=$2 ;;
    --seed | --heaptrack) driver_options+=("$1" "$2") ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
duration=${1:-1800}

scripts/deps.sh
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$viewer" zarn-xsend zarn-soak zarnbake >/dev/null
if [ -z "$world" ]; then
  world=$build/draft-world
  if [ "$(cat "$world/VERSION" 2>/dev/null)" != "$("$build/tools/bake/zarnbake" --stamp draft)" ]; then
    "$build/tools/bake/zarnbake" --preset draft --output "$world" --quiet
  fi
fi
exec "$build/zarn-soak" --world "$world" --viewer "$build/$viewer" --xsend "$build/zarn-xsend" \
  ${driver_options[@]+"${driver_options[@]}"} "$duration"
