#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vistrel needs.
# Idempotent: only missing packages are installed. Runs as root or through sudo.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # Qt 6: widgets, translations tools, Qt's own catalogues
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-translations-l10n libgl-dev libxkbcommon-dev
  # FFmpeg (plus libswresample, libsoxr and libyuv as benchmark references)
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libsoxr-dev libyuv-dev ffmpeg
  # X server platform layer
  libx11-dev libx11-xcb-dev libxcb1-dev libxext-dev libxfixes-dev libxrandr-dev
  libxdamage-dev libxinerama-dev libxtst-dev xvfb x11-xserver-utils
  # PulseAudio platform layer
  libpulse-dev pulseaudio pulseaudio-utils
  # installer GUI
  libimgui-dev libglfw3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fonts so widgets render text under a virtual display
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
