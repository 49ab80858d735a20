#!/usr/bin/env bash
# Soak run: builds what it needs (the checked viewer, tests/soak/soak.cpp's
# driver, the baker), bakes the draft world if its stamp changed, and flies
# the viewer over it for the given time with random keys, mouse moves and
# resizes. It fails on a crash, a GL error, anything on stderr, a hang, or
# memory that grows over the run; see tests/soak/soak.cpp for the run and
# tests/support/soak_verdict.h for the memory verdict. The options are in
# usage below (./soak.sh --help).
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: ./soak.sh [--build DIR] [--world DIR] [--viewer NAME] [--seed N] [--heaptrack FILE] [SECONDS]
Flies the viewer over a baked world with random keys, mouse moves and resizes and
fails on a crash, a hang, a GL error, anything on stderr or growing memory.
  SECONDS           how long (default 1800); the warm-up is a quarter of it,
                    at least 20 s and at most 120 s
  --build DIR       use the build in DIR (default build/)
  --world DIR       fly over the baked world in DIR (e.g. data) instead of the
                    draft world
  --viewer NAME     another checked viewer of the build, such as
                    zarngl-leaky-frame or zarngl-leaky-resize, which leak 4 kB
                    a frame or a resize (the soak must fail them)
  --seed N          the random actions of an earlier run again
  --heaptrack FILE  record the viewer's allocations with heaptrack
                    (tests/soak/heap_sites.py FILE attributes them by site)
USAGE
}
bad_usage() {
  echo "soak.sh: $1" >&2
  usage >&2
  exit 2
}
build=build
world=
viewer=zarngl-checked
driver_options=()
duration=1800
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --build | --world | --viewer | --seed | --heaptrack)
      [ $# -ge 2 ] || bad_usage "$1 needs a value"
      case $1 in
        --build) build=$2 ;;
        --world) world=$2 ;;
        --viewer) viewer=$2 ;;
        *) driver_options+=("$1" "$2") ;;
      esac
      shift 2 ;;
    -*) bad_usage "unknown option $1" ;;
    *)
      [ $# -eq 1 ] || bad_usage "the seconds come last, once"
      [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -gt 0 ] || bad_usage "'$1' is not a whole number of seconds"
      duration=$1
      shift ;;
  esac
done
cd "$(dirname "$0")/../.."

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
