#!/usr/bin/env bash
# Regenerates the README's screenshots (docs/*.png) from the real window
# under Xvfb, with the simulated camera and a real tray host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target lampwatch_xtests
LAMPWATCH_SCREENSHOT_DIR="$PWD/docs" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x1024x24" build/tests/lampwatch_xtests --gtest_filter='Desktop.Screenshots:Desktop.RegionsScreenshot:Desktop.StackLightScreenshot:Desktop.FindLampsScreenshot:Desktop.DowntimeScreenshot:Desktop.MachinesScreenshot:Desktop.AlarmScreenshot'
# The settings dialog on the small screen it is laid out for.
LAMPWATCH_SCREENSHOT_DIR="$PWD/docs" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1366x768x24" build/tests/lampwatch_xtests --gtest_filter='Desktop.SettingsFitASmallScreen'
ls -l docs/*.png
