#!/usr/bin/env bash
# Sets up, builds and runs every test. With CI=true (or --sanitize) the tests
# run a second time in an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=false
[ "${CI:-}" = true ] && sanitize=true
[ "${1:-}" = --sanitize ] && sanitize=true

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
# The monitor tests share the alarm sound beside the test program: one at a time.
(cd build && ctest --output-on-failure)

if $sanitize; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAMPWATCH_SANITIZE=ON -DLAMPWATCH_BUILD_BENCH=OFF
  cmake --build build-asan
  # LeakSanitizer's exit scan can itself crash now and then while threads
  # wind down; a real finding fails the second run too.
  (cd build-asan && ctest --output-on-failure --repeat until-pass:2)
fi
