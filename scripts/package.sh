#!/usr/bin/env bash
# Builds the Debian package of lampwatch and prints its path.
# Extra arguments go to CMake, e.g. -DLAMPWATCH_INSTALL_SIMCAM=ON or
# -DLAMPWATCH_MAKER_URL=https://... ; the build folder is build-deb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build-deb
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DLAMPWATCH_BUILD_TESTS=OFF -DLAMPWATCH_BUILD_BENCH=OFF -DLAMPWATCH_INSTALL_SIMCAM=OFF "$@"
cmake --build "$build"
rm -f "$build"/lampwatch_*.deb
(cd "$build" && cpack -G DEB)

debs=("$PWD/$build"/lampwatch_*.deb)
[ -f "${debs[0]}" ] || { echo "package: cpack made no .deb" >&2; exit 1; }
echo "${debs[0]}"
