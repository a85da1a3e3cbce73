#!/usr/bin/env bash
# The CPU of the simulated camera alone: 1920x1080 MJPEG at its 30 fps into a
# fakesink, the plain panel and the walker, sensor noise on and off, as a
# share of one core.
#   bash scripts/measure-simcam-cpu.sh [build folder] [seconds]
#
# Measured (RelWithDebInfo, 20 s each, on the shared 2-core build machine
# while other builds and tests ran):
#   plain panel, noise off    1.3 % of a core
#   plain panel, noise on     2.0 %   (the noisy variants made once, then cycled)
#   walker,      noise off    5.6 %
#   walker,      noise on     8.0 %   (still one picture per step of the walker;
#                                      the noise itself and the larger JPEGs cost the rest)
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
plugin="$build/simcam"
[ -e "$plugin/libgstsimcam.so" ] || { echo "build gstsimcam first" >&2; exit 1; }

share() { awk -v u="$1" -v s="$2" -v t="$3" 'BEGIN { printf "%.1f %%", 100 * (u + s) / t }'; }

for walker in false true; do
  for noise in false true; do
    times=$(mktemp)
    GST_PLUGIN_PATH="$plugin" /usr/bin/time -o "$times" -f '%U %S %e' timeout -s INT "$seconds" gst-launch-1.0 -q -e \
      simcamsrc walker=$walker noise=$noise ! image/jpeg,width=1920,height=1080,framerate=30/1 ! fakesink \
      >/dev/null 2>&1 || true
    read -r user system elapsed < <(tail -1 "$times"); rm -f "$times"
    scene=$([ "$walker" = true ] && echo "walker     " || echo "plain panel")
    echo "$scene noise $( [ "$noise" = true ] && echo "on " || echo off): $(share "$user" "$system" "$elapsed") of a core"
  done
done
