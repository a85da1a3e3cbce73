#!/usr/bin/env bash
# A day of monitoring steps at full speed (or the number given), printing
# resident memory and open descriptors at the start, every 10,000 steps and at
# the end. Not a test: read the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target lampwatch_soak
build/tests/lampwatch_soak "${1:-86400}"
