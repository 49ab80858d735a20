#!/usr/bin/env bash
# Renders a scripted flight over the world in data/ with zarnsnap and turns
# the frames into an animated picture that loops (and a video where ffmpeg is
# installed): the README's flight comes from here. What the frames show is
# zarnsnap's; the flight's keyframes are the flight file's.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/flight.sh [--size WxH] [--fps N] [--output FILE] [--frames DIR] [FLIGHT_FILE]
Renders FLIGHT_FILE (default tools/snapshot/flights/town.flight) over the world baked
into data/ and writes an animated picture that loops forever: WebP, or GIF when FILE
ends in .gif. Where ffmpeg is installed it also writes FILE's name with .mp4.
  --size WxH     frame size (default 480x270)
  --fps N        frames a second (default 12); the waves move in real time
  --output FILE  default docs/pictures/flight.webp
  --frames DIR   keep the numbered PNG frames in DIR (default: a temporary folder)
It builds zarnsnap if needed and draws on $DISPLAY, or on a virtual display
(xvfb-run) when there is none. Bake the world first (./run.sh, or
build/tools/bake/zarnbake --output data).
USAGE
}
bad_usage() {
  echo "flight.sh: $1" >&2
  usage >&2
  exit 2
}

size=480x270
fps=12
output=
frames=
flight=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --size | --fps | --output | --frames)
      [ $# -ge 2 ] || bad_usage "$1 needs a value"
      case $1 in
        --size) size=$2 ;;
        --fps) fps=$2 ;;
        --output) output=$2 ;;
        --frames) frames=$2 ;;
      esac
      shift 2 ;;
    -*) bad_usage "unknown option $1" ;;
    *)
      [ -z "$flight" ] || bad_usage "one flight file at most"
      flight=$1
      shift ;;
  esac
done
[[ $fps =~ ^[0-9]+$ ]] && [ "$fps" -ge 1 ] && [ "$fps" -le 100 ] || bad_usage "--fps wants a whole number from 1 to 100"

# Paths given relative to the caller's folder are made whole before moving to
# the repository, where zarnsnap finds data/ and shaders/.
whole() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
[ -z "$flight" ] || flight=$(whole "$flight")
[ -z "$output" ] || output=$(whole "$output")
[ -z "$frames" ] || frames=$(whole "$frames")
cd "$(dirname "$0")/.."
flight=${flight:-$PWD/tools/snapshot/flights/town.flight}
output=${output:-$PWD/docs/pictures/flight.webp}
[ -f "$flight" ] || { echo "flight.sh: no flight file $flight" >&2; exit 1; }
[ -f data/VERSION ] || { echo "flight.sh: no baked world in data/ (./run.sh, or build/tools/bake/zarnbake --output data)" >&2; exit 1; }

scripts/deps.sh
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zarnsnap >/dev/null

if [ -z "$frames" ]; then
  frames=$(mktemp -d)
  trap 'rm -rf "$frames"' EXIT
else
  mkdir -p "$frames"
  rm -f "$frames"/frame-*.png
fi
snap=(build/tools/snapshot/zarnsnap --flight "$flight" --fps "$fps" --size "$size" --png --output "$frames")
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  "${snap[@]}" >/dev/null
else
  xvfb-run -a -s "-screen 0 1280x1024x24" "${snap[@]}" >/dev/null
fi
count=$(find "$frames" -name 'frame-*.png' | wc -l)
[ "$count" -gt 0 ] || { echo "flight.sh: zarnsnap wrote no frame" >&2; exit 1; }

# -delay takes ticks of 1/fps second; -loop 0 repeats forever. WebP at quality
# 70 keeps a few seconds at 480x270 well under a megabyte; a GIF, with 256
# colours a frame, takes about ten times as much.
mkdir -p "$(dirname "$output")"
case $output in
  *.gif) convert -delay "1x$fps" -loop 0 "$frames"/frame-*.png -layers optimize "$output" ;;
  *) convert -delay "1x$fps" -loop 0 "$frames"/frame-*.png -quality 70 -define webp:method=6 "$output" ;;
esac
echo "$output: $count frames at $size, $fps a second, $(du -k "$output" | cut -f1) kB"
if command -v ffmpeg >/dev/null; then
  video=${output%.*}.mp4
  ffmpeg -loglevel error -y -framerate "$fps" -i "$frames/frame-%05d.png" -c:v libx264 -pix_fmt yuv420p -crf 20 \
    "$video"
  echo "$video: $(du -k "$video" | cut -f1) kB"
fi
