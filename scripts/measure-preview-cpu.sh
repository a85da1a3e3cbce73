#!/usr/bin/env bash
# Prints the CPU seconds of the simulated camera at 30 fps for YUY2 640x480,
# YUY2 1920x1080 and MJPEG 1920x1080, each the median of 3 runs: the capture
# floor (the camera into a fakesink, nothing decoded), the camera controller
# with its preview visible in a 500 x 350 window under Xvfb, with the window
# hidden (as in the tray), and with the window shown on a locked screen (a
# private session bus whose stand-in screen saver says it is active); for
# MJPEG also "decode every frame" (the camera, jpegdec, a fakesink). The
# monitor's one frame a second is taken throughout. Then the lamp-regions
# row, preview hidden: the lamps' regions sampled 1 and 10 times a second
# beside the whole picture at one frame a second (raw) or "decode every
# frame" (MJPEG). The targets are printed beside the figures.
# Usage: scripts/measure-preview-cpu.sh [build-dir] [seconds] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
runs=${3:-3}
cmake --build "$build" --target preview_cpu_probe fake_sleep_services >/dev/null
calls=$(mktemp "${TMPDIR:-/tmp}/lampwatch-measure.XXXXXX")
trap 'rm -f "$calls"' EXIT
# Both buses are the private one, so that no real logind on the system bus
# says anything about this session.
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash -c '
  set -euo pipefail
  exec 3< <(exec "$1" "$2" --screensaver-active </dev/null)
  services=$!
  trap "kill $services 2>/dev/null || true" EXIT
  read -r -t 10 -u 3 ready && [ "$ready" = ready ] || { echo "the stand-in screen saver did not start" >&2; exit 2; }
  DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb "$3" --seconds "$4" --runs "$5"
' measure "$build/tests/fake_sleep_services" "$calls" "$build/tests/preview_cpu_probe" "$seconds" "$runs"
