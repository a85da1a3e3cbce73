#!/usr/bin/env bash
# Sets up, builds and starts lampwatch, with the simulated lamp-panel cameras
# listed beside the machine's own cameras and running their demo schedule.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target lampwatch gstsimcam demo_sound

export GST_PLUGIN_PATH="$PWD/build/simcam${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}"
export SIMCAM_DEMO=1
exec build/app/lampwatch "$@"
