#!/usr/bin/env bash
# Builds ZarnGL, bakes the named world (worlds/default.toml unless a world
# file is given) into data/ when data/ holds another world or an older bake,
# and opens the viewer from the repository root. ./run.sh --help says how.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: ./run.sh [WORLD_FILE]
Builds the viewer and the baker (installing missing Debian packages first), bakes
WORLD_FILE (default worlds/default.toml) into data/ unless data/ holds that bake
already, and opens the viewer. A relative WORLD_FILE is looked for from the folder
you are in, then from the repository's (worlds/canyons.toml works from anywhere).
  ZARN_PRESET=draft ./run.sh ...   bakes in seconds, coarser (draft, default, final or tiny)
  ZARN_PRESET=final ./run.sh ...   the finest light the files hold: a bake of about 8
                                   minutes on two cores (docs/worlds.md: across machines)
  xvfb-run -a ./run.sh             with no display: a virtual one (nothing to see)
In the viewer the arrow keys fly, Page Up and Page Down climb and descend, the
mouse looks around, h hides the overlay and Esc quits; build/zarngl --help lists
every key.
USAGE
}
for arg in "$@"; do
  case $arg in
    -h | --help) usage; exit 0 ;;
    -*) echo "run.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
  esac
done
if [ $# -gt 1 ]; then
  echo "run.sh: one world file at most, not $#" >&2; usage >&2; exit 2
fi
# The script works from the repository, so a relative world path is made whole
# first: from the caller's folder when it is there, else from the repository's.
repository=$(cd "$(dirname "$0")" && pwd)
world=${1:-worlds/default.toml}
if [ "${world#/}" = "$world" ]; then
  if [ -f "$world" ]; then
    world=$PWD/$world
  elif [ -f "$repository/$world" ]; then
    world=$repository/$world
  fi
fi
cd "$repository"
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
  case $preset in
    final) took="about 8 minutes on two cores" ;;
    default) took="a few minutes" ;;
    *) took="seconds" ;;
  esac
  echo "zarngl: baking $world into data/ at the $preset preset (it takes $took)" >&2
  mkdir -p data
  build/tools/bake/zarnbake --world "$world" --preset "$preset" --output data
fi
exec build/zarngl
