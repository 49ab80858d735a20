#!/usr/bin/env bash
# Builds ZarnGL and runs every test through CTest:
#   1. the unit, gl and e2e tests of the Release build, and a minute of
#      ./soak.sh, on the draft world baked into build/draft-world;
#   2. the unit and gl tests and the e2e tests of ending the viewer again,
#      built with AddressSanitizer and UBSan;
#   3. short runs of the libFuzzer targets (a clang build), seeded also with
#      files of the draft world.
# Tests that need a GL context or a window get one from Xvfb, so this works
# with or without a display. Extra arguments go to the first ctest run.
set -euo pipefail
case ${1:-} in
  -h | --help)
    cat <<'USAGE'
usage: ./test.sh [CTEST_OPTIONS...]
Builds ZarnGL and runs every test (installing missing Debian packages first): the
unit, gl and e2e tests and a minute of the soak run, then the unit and gl tests
under AddressSanitizer and UBSan, then short fuzzer runs. Needs no display (Xvfb).
Options go to the first ctest run, e.g. ./test.sh -R Snapshot or ./test.sh -L unit;
docs/developing.md says more.
USAGE
    exit 0 ;;
esac
cd "$(dirname "$0")"
# A line per phase for the CI log: its seconds, the processor time of what it
# ran (the figure to compare on a machine shared with other work) and the load.
ticks=$(getconf CLK_TCK)
cpu_ticks() {  # of the children this shell has waited for, in clock ticks
  local stat
  read -r -a stat </proc/$$/stat
  echo $((stat[15] + stat[16]))
}
phase_name="" phase_start=$SECONDS phase_cpu=$(cpu_ticks)
phase() {
  local cpu
  cpu=$(cpu_ticks)
  if [ -n "$phase_name" ]; then
    echo "test.sh: $phase_name took $((SECONDS - phase_start)) s, $(((cpu - phase_cpu) / ticks)) s of processor" \
      "time (load $(cut -d' ' -f1-3 /proc/loadavg))"
  fi
  phase_name=${1:-} phase_start=$SECONDS phase_cpu=$cpu
}
phase deps
scripts/deps.sh
jobs=$(nproc)
status=0
# A compiler cache when there is one (deps.sh installs ccache), for all three
# builds. Paths below the checkout are hashed relative to it and the build
# folder is left out of the hash of debugging builds, so that a fresh clone
# anywhere reuses what an earlier build on this machine compiled. (Debug
# information made that way names the folder of the clone that first compiled
# a file; file names and lines are right.)
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

phase "Release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build build -j"$jobs"
phase "draft bake"
# The draft world for the e2e tests and the soak run; baked again only when the
# baker's stamp for it changes.
if [ "$(cat build/draft-world/VERSION 2>/dev/null)" != "$(build/tools/bake/zarnbake --stamp draft)" ]; then
  build/tools/bake/zarnbake --preset draft --output build/draft-world --quiet
fi
# One private X server for the unit and gl tests; e2e tests start their own.
# Kept up between clients (-noreset): by default Xvfb resets itself whenever
# its last client leaves, and a test that connects while it does so fails to
# open the display. Tests run in parallel and death tests start clients of
# their own, so there are such moments.
xserver="-screen 0 1280x1024x24 -noreset"
phase "Release tests"
xvfb-run -a -s "$xserver" \
  ctest --test-dir build --output-on-failure -j"$jobs" "$@" || status=1

phase "sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_SANITIZE=ON "${launcher[@]}" >/dev/null
# Only what this pass runs: the unit and gl tests, the checked viewer.
cmake --build build-asan -j"$jobs" --target sanitizer-tests
phase "sanitizer tests"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
xvfb-run -a -s "$xserver" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L "unit|gl" || status=1
# The viewer itself under the sanitizers, ended in each of its three ways. Only
# the checked build keeps Mesa's driver mapped to the end, which the leak
# suppression needs to name the driver's own allocations.
ctest --test-dir build-asan --output-on-failure -j"$jobs" --no-tests=error \
  -R '^ViewerEnding\.EndsCleanly/[A-Za-z]+Checked ' || status=1
unset LSAN_OPTIONS UBSAN_OPTIONS

phase "fuzz build"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release \
  -DZARN_TESTS=OFF -DZARN_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
phase "fuzzers"
# Real files as seeds: the draft world's mesh, a scattering volume (read as the
# scene's loader reads volumes) and a flat image; see fuzz/CMakeLists.txt.
rm -f build-fuzz/fuzz/draft-seeds/*
cp build/draft-world/zarn.dat build/draft-world/direct-scattering-1.hdr \
  build/draft-world/indirect-specular-1.hdr build-fuzz/fuzz/draft-seeds/
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" || status=1
phase
echo "test.sh: all took $SECONDS s"
exit $status
