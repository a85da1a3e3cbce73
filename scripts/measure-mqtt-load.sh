#!/usr/bin/env bash
# Fifty stations (the program's own MQTT publisher, no window) against one
# local mosquitto broker for 60 s, each changing state every second, with a
# subscriber counting what arrives. Prints messages sent, received and lost,
# and the publish-to-receive latency of events (median, 99th percentile).
# Usage: scripts/measure-mqtt-load.sh [build-dir] [stations] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
stations=${2:-50}
seconds=${3:-60}
cmake --build "$build" --target lampwatch_mqtt_station >/dev/null

work=$(mktemp -d)
broker=
cleanup() {
  if [ -n "$broker" ]; then kill "$broker" 2>/dev/null || true; wait "$broker" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback port nobody answers on.
while :; do
  port=$(shuf -i 20000-60000 -n 1)
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
{
  echo "listener $port 127.0.0.1"
  echo "allow_anonymous true"
  echo "persistence false"
  echo "max_queued_messages 100000"
  [ "$(id -u)" -eq 0 ] && echo "user root"
} >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" &
broker=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$broker" 2>/dev/null || { cat "$work/mosquitto.log" >&2; exit 1; }
  sleep 0.1
done

echo "mosquitto $(mosquitto -h | sed -n 's/^mosquitto version //p') on 127.0.0.1:$port"
"$build/tests/lampwatch_mqtt_station" load --port "$port" --stations "$stations" --seconds "$seconds" 2>/dev/null
