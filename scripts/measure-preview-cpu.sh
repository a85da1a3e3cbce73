#!/usr/bin/env bash
# Prints, in one run, the CPU seconds of the simulated camera at 30 fps for
# YUY2 640x480, YUY2 1920x1080 and MJPEG 1920x1080: the capture floor (the
# camera into a fakesink, nothing decoded), the camera controller with its
# preview visible in a 500 x 350 window under Xvfb, and with the window
# hidden (as in the tray); for MJPEG also "decode every frame" (the camera,
# jpegdec, a fakesink). The monitor's one frame a second is taken throughout.
# Then the lamp-regions row, preview hidden, median of 3 runs: the lamps'
# regions sampled 1 and 10 times a second beside the whole picture at one
# frame a second (raw) or "decode every frame" (MJPEG).
# Usage: scripts/measure-preview-cpu.sh [build-dir] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
cmake --build "$build" --target preview_cpu_probe >/dev/null
exec xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
    "$build/tests/preview_cpu_probe" --seconds "$seconds"
