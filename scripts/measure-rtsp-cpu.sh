#!/usr/bin/env bash
# The CPU of taking one IP camera's H.264 stream at 1280x720 and 1920x1080,
# 10 and 25 fps: a bare rtspsrc ! decodebin ! fakesink beside lampwatch's own
# frame source (decoding, the lamps read ten times a second, a whole frame
# converted once a second). The stream comes from the tests' RTSP server on
# loopback; only the client's CPU is counted, as a share of one core.
#   bash scripts/measure-rtsp-cpu.sh [build folder] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
server="$build/tests/lampwatch_rtsp_server"
probe="$build/tests/rtsp_cpu_probe"
[ -x "$server" ] && [ -x "$probe" ] || { echo "build lampwatch_rtsp_server and rtsp_cpu_probe first" >&2; exit 1; }

share() { awk -v u="$1" -v s="$2" -v t="$3" 'BEGIN { printf "%.1f %%", 100 * (u + s) / t }'; }

for size in 1280x720 1920x1080; do
  for fps in 10 25; do
    out=$(mktemp)
    "$server" --size "$size" --fps "$fps" >"$out" 2>/dev/null &
    pid=$!
    for _ in $(seq 100); do grep -q '^port ' "$out" && break; sleep 0.1; done
    port=$(awk '/^port /{ print $2 }' "$out")
    url="rtsp://127.0.0.1:$port/lamps"
    times=$(mktemp)
    /usr/bin/time -o "$times" -f '%U %S' timeout -s INT "$seconds" gst-launch-1.0 -q -e rtspsrc location="$url" \
      protocols=tcp latency=100 ! decodebin ! fakesink sync=false >/dev/null 2>&1 || true
    bare=$(tail -1 "$times"); rm -f "$times"
    probed=$("$probe" "$url" "$seconds" 2>/dev/null | tail -1)
    kill "$pid"; wait "$pid" 2>/dev/null || true
    rm -f "$out"
    read -r bu bs <<<"$bare"
    pu=$(awk '{ print $6 }' <<<"$probed"); ps=$(awk '{ print $9 }' <<<"$probed")
    echo "$size ${fps} fps: decode only $(share "$bu" "$bs" "$seconds"), lampwatch's frame source $(share "$pu" "$ps" "$seconds") ($probed)"
  done
done
