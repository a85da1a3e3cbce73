#!/usr/bin/env bash
# Prints the CPU seconds the live preview costs beside those of bare capture
# (the same simulated camera into a fakesink), at YUY2 640x480 and 1920x1080,
# 30 fps, with the preview visible in a 500 x 350 window under Xvfb.
# Usage: scripts/measure-preview-cpu.sh [build-dir] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
cmake --build "$build" --target preview_cpu_probe >/dev/null
exec xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
    "$build/tests/preview_cpu_probe" --seconds "$seconds"
