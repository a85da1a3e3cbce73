#!/usr/bin/env bash
# Fifty stations (the program's own MQTT publisher, no window, each with its
# own outbox) against one local mosquitto broker with persistence on, for
# 60 s, each changing state every second, with a subscriber on a persistent
# session counting what arrives. Half-way through the broker is restarted.
# Prints events sent, received, lost and repeated (told apart by seq), state
# changes, and the publish-to-receive latency of events (median, 99th
# percentile); then how long the event loop stalls while publishers are set
# up, reconfigured and destroyed against addresses that never answer.
# Usage: scripts/measure-mqtt-load.sh [build-dir] [stations] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
stations=${2:-50}
seconds=${3:-60}
cmake --build "$build" --target lampwatch_mqtt_station >/dev/null

work=$(mktemp -d)
broker=
load=
cleanup() {
  for pid in $load $broker; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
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
  echo "persistence true"
  echo "persistence_location $work/"
  echo "max_queued_messages 100000"
  [ "$(id -u)" -eq 0 ] && echo "user root"
} >"$work/mosquitto.conf"

start_broker() {
  mosquitto -c "$work/mosquitto.conf" 2>>"$work/mosquitto.log" &
  broker=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$broker" 2>/dev/null || { cat "$work/mosquitto.log" >&2; exit 1; }
    sleep 0.1
  done
}
start_broker

echo "mosquitto $(mosquitto -h | sed -n 's/^mosquitto version //p') on 127.0.0.1:$port, persistence on"
"$build/tests/lampwatch_mqtt_station" load --port "$port" --stations "$stations" --seconds "$seconds" 2>/dev/null &
load=$!
# The stations connect within a few seconds; then half the run goes by.
sleep $((seconds / 2 + 5))
kill "$broker"; wait "$broker" 2>/dev/null || true
echo "broker restarted after $((seconds / 2 + 5)) s"
start_broker
status=0
wait "$load" || status=$?
load=
"$build/tests/lampwatch_mqtt_station" stall --seconds 20 2>/dev/null
exit $status
