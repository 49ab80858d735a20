#!/usr/bin/env bash
# Builds and runs the benchmarks and prints their figures. Nothing here passes
# or fails on time; the figures are for reading.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: ./bench.sh
Builds the benchmarks (build-bench/) and prints their figures: the frame, the scene,
the ocean, RGBE decoding and the bake, the frame again held to two processors, and
zarnalias's aliasing measure on the world in data/. Nothing passes or fails on time.
USAGE
}
case ${1:-} in
  "") ;;
  -h | --help) usage; exit 0 ;;
  *) echo "bench.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")"
scripts/deps.sh

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)"

status=0
for bench in build-bench/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  # GL benchmarks need a display; each gets a private X server.
  xvfb-run -a -s "-screen 0 1280x1024x24" "$bench" || status=1
  echo
done

# llvmpipe starts a rasterising thread per processor, so every figure above
# scales with the machine. The frame's figures again as a 2-core machine gets
# them, the viewer and its X server on two processors and llvmpipe told to
# use two threads, so that a host with more processors still shows them.
if [ "$(nproc)" -gt 2 ]; then
  echo "== bench_frame, held to 2 processors"
  LP_NUM_THREADS=2 taskset -c 0,1 xvfb-run -a -s "-screen 0 1280x1024x24" \
    build-bench/bench/bench_frame --frames 300 | grep -v '^Loading' || status=1
  echo
fi

# The aliasing measure of every zarnsnap viewpoint needs a baked world; the
# default one in data/ is the one its figures are compared on.
echo "== zarnalias"
if [ -f data/zarn.dat ]; then
  echo "world: $(cat data/VERSION 2>/dev/null || echo 'data/ without a stamp')"
  xvfb-run -a -s "-screen 0 1280x1024x24" build-bench/tools/alias/zarnalias | grep -v '^Loading' || status=1
else
  echo "no baked world in data/ (./run.sh bakes the default one): not measured"
fi
# The fidelity of the viewer's light: every viewpoint's frame against a
# path-traced reference, per light path, with the reference's own noise
# (a second seed). The references are cached under build/ref-cache, keyed by
# the world's stamp: the first run on a world renders them (two per view, a
# few minutes each on 2 cores), later runs only compare.
echo "== zarnref"
if [ -f data/zarn.dat ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" build-bench/tools/ref/zarnref --measure --noise --cache build/ref-cache \
    | grep -v '^Loading' || status=1
else
  echo "no baked world in data/ (./run.sh bakes the default one): not measured"
fi
exit $status
