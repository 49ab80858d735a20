#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing and benchmarking
# ZarnGL need, and nothing when they are all present already. Shared by run.sh,
# test.sh and bench.sh so that a fresh machine needs no manual step.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  freeglut3-dev libglew-dev libgl1-mesa-dri        # the viewer
  libgtest-dev libbenchmark-dev                     # tests and benchmarks
  clang libclang-rt-14-dev                          # fuzzers and sanitizers
  libembree-dev libfreetype-dev fonts-dejavu-core   # the world baker
  libmeshoptimizer-dev libtomlplusplus-dev        # the baker: meshes, world files
  libpng-dev                                        # the baker: painted maps
  libopenmpi-dev openmpi-bin                        # the baker across processes
  libfftw3-dev libstb-dev                           # reference implementations
  xvfb xauth xdotool imagemagick x11-utils          # the real window under test
  heaptrack zstd python3                            # the soak run's heap attribution
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
