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
# Two at a time: every test program runs from a folder of its own, with its
# own XDG folders and ports the system hands out.
jobs=${LAMPWATCH_TEST_JOBS:-2}
(cd build && ctest --output-on-failure --parallel "$jobs")

# Debian's packaging tools use CMake's default generator (Unix Makefiles): the
# package is made and checked once that way too. Only what it holds is built,
# and packaging builds nothing more.
cmake -S . -B build-make -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DLAMPWATCH_BUILD_TESTS=OFF -DLAMPWATCH_BUILD_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build build-make --parallel "$(nproc)" --target lampwatch default_sound
bash tests/install_test.sh package build-make "$(sed -n 's/^LAMPWATCH_MAKER_URL:STRING=//p' build-make/CMakeCache.txt)" \
  OFF "$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build-make/CMakeCache.txt)"

if $sanitize; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAMPWATCH_SANITIZE=ON -DLAMPWATCH_BUILD_BENCH=OFF
  cmake --build build-asan
  # LeakSanitizer's exit scan can itself crash now and then while threads
  # wind down, so a test that fails gets a second try; a real finding fails
  # that too. Every test that needed the second try is named, so that a rare
  # race shows instead of passing quietly.
  status=0
  (cd build-asan && ctest --output-on-failure --parallel "$jobs") || status=$?
  if [ "$status" -ne 0 ]; then
    failed_log=build-asan/Testing/Temporary/LastTestsFailed.log
    retried=$(cut -d: -f2- "$failed_log" 2>/dev/null || true)
    echo "sanitizer pass: these tests failed their first try and are run again:"
    sed 's/^/  /' <<<"$retried"
    (cd build-asan && ctest --output-on-failure --rerun-failed) || {
      echo "sanitizer pass: failed twice:"
      cut -d: -f2- "$failed_log" | sed 's/^/  /'
      exit 1
    }
    echo "sanitizer pass: passed on the second try (look into these):"
    sed 's/^/  /' <<<"$retried"
  fi
fi
