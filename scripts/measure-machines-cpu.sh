#!/usr/bin/env bash
# The CPU of several machines on one station, with the preview hidden and the
# lamp regions sampled ten times a second, as a share of one core:
#   - 1 machine on a simulated 1920x1080 MJPEG camera, and 4 machines on 4 such cameras;
#   - 3 machines sharing one such camera;
#   - 1 machine on an IP camera's H.264 stream at 1280x720 and 1920x1080 (10 fps),
#     beside the stream's bare decoding (rtspsrc ! decodebin ! fakesink).
#   bash scripts/measure-machines-cpu.sh [build folder] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
probe="$build/tests/fleet_cpu_probe"
server="$build/tests/lampwatch_rtsp_server"
[ -x "$probe" ] && [ -x "$server" ] || { echo "build fleet_cpu_probe and lampwatch_rtsp_server first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# settings FILE CAMERA... : one machine per camera named (a number: that
# simulated camera in MJPG 1920 x 1080; else an rtsp:// address).
settings() {
  local file=$1; shift
  {
    echo "[journal]"; echo "folder=$work/journal"; echo "pictures=false"
    echo "[machines]"; echo "size=$#"
    local n=0
    for camera in "$@"; do
      n=$((n + 1))
      echo "$n\\name=machine$n"
      if [[ $camera == rtsp://* ]]; then
        echo "$n\\camera\\url=$camera"
      else
        echo "$n\\camera\\name=模拟灯板摄像头 $camera"
        echo "$n\\camera\\format=MJPEG 1920 x 1080, 30 fps"
      fi
      echo "$n\\regions\\enabled=true"
      echo "$n\\regions\\green=\"0.18,0.35,0.24,0.30\""
      echo "$n\\regions\\red=\"0.58,0.35,0.24,0.30\""
    done
  } >"$file"
}

# The probe's CPU share; a machine that never ran spoils the figure, and is said.
cpu() {
  local line
  line=$(SIMCAM_CAMERAS=4 XDG_DATA_HOME="$work/data" "$probe" "$1" "$seconds" 2>"$work/probe.err" | grep '^machines')
  awk '$2 != $4 { printf "(only %d of %d machines running) ", $4, $2 > "/dev/stderr" } { print $6 }' <<<"$line"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

settings "$work/one.conf" 1
settings "$work/four.conf" 1 2 3 4
settings "$work/shared.conf" 1 1 1
one=$(cpu "$work/one.conf")
four=$(cpu "$work/four.conf")
shared=$(cpu "$work/shared.conf")
echo "1 machine, 1 camera 1920x1080 MJPEG:      $one % of one core"
echo "4 machines on 4 such cameras:             $four % ($(ratio "$four" "$one") one machine; target at most 4.4x)"
echo "3 machines sharing one such camera:       $shared % ($(ratio "$shared" "$one") one machine; target at most 1.2x)"

for size in 1280x720 1920x1080; do
  out="$work/server.out"
  "$server" --size "$size" --fps 10 >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do grep -q '^port ' "$out" && break; sleep 0.1; done
  url="rtsp://127.0.0.1:$(awk '/^port /{ print $2 }' "$out")/lamps"
  times="$work/times"
  /usr/bin/time -o "$times" -f '%U %S' timeout -s INT "$seconds" gst-launch-1.0 -q -e rtspsrc location="$url" \
    protocols=tcp latency=100 ! decodebin ! fakesink sync=false >/dev/null 2>&1 || true
  bare=$(awk -v t="$seconds" 'END { printf "%.1f", 100 * ($1 + $2) / t }' "$times")
  settings "$work/ip.conf" "$url"
  machine=$(cpu "$work/ip.conf")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "1 machine on an RTSP H.264 stream $size 10 fps: $machine % (the stream's bare decoding: $bare %)"
done
