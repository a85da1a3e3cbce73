#!/usr/bin/env bash
# Installs every Debian package lampwatch needs to build, run and test.
# Runs as root, or through sudo when it is not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-qpa-plugins libgl-dev
  # Qt Linguist: the English translation is built with the program.
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  gstreamer1.0-libav
  libyuv-dev libjpeg-dev
  libgtest-dev libbenchmark-dev
  fonts-wqy-zenhei
  xvfb xauth trayer x11-utils imagemagick
  desktop-file-utils dpkg-dev file
  libmosquitto-dev mosquitto mosquitto-clients openssl
  libsystemd-dev
  dbus-daemon
  # The tests' RTSP server: the server library and an H.264 encoder.
  libgstrtspserver-1.0-dev gstreamer1.0-rtsp gstreamer1.0-plugins-ugly
)

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
