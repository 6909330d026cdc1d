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
  libxdamage-dev libxinerama-dev libxtst-dev libxcb-xkb-dev xvfb x11-xserver-utils
  # PulseAudio platform layer
  libpulse-dev pulseaudio pulseaudio-utils
  # Wayland: the portal's screen cast (sd-bus, PipeWire), the toolkit's Wayland plug-in; the private
  # headless session of scripts/wayland-session.sh (bus, PipeWire and its PulseAudio server, sway, the
  # portal with its wlroots back-end)
  libsystemd-dev libpipewire-0.3-dev qt6-wayland
  # the sync stimulus's Wayland flash (client library, protocol files and their code generator)
  libwayland-dev wayland-protocols
  dbus pipewire wireplumber pipewire-pulse sway xdg-desktop-portal xdg-desktop-portal-wlr
  # installer: window (ImGui on GLFW, GTK's folder chooser), the authorisation prompt; run paths and
  # Qt platform themes of the deployment folder; desktop entry checks; software OpenGL for its test
  libimgui-dev libglfw3-dev libgtk-3-dev pkexec patchelf qt6-gtk-platformtheme qt6-xdgdesktopportal-platformtheme
  desktop-file-utils libgl1-mesa-dri
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Windows platform layer: cross compilers (posix threads), GoogleTest sources built with them,
  # and Wine to run its tests (wine64 is the 64-bit loader, wine the command that starts it)
  g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine64 wine
  # the installer's tests: another account's rights through an access list; for the Windows
  # installer's, an unwritable folder, set from Linux
  acl e2fsprogs
  # the Windows program's libraries, built from Debian's source packages (scripts/build-windows-deps.sh):
  # the assembler of x264's and FFmpeg's fast paths, dpkg-source to unpack them
  nasm dpkg-dev
  # an X tray host for the tray icon tests, an RTMP server for the streaming test
  trayer nginx libnginx-mod-rtmp
  # fonts so widgets render text under a virtual display
  fonts-dejavu-core
  # a compositing manager for the pictures of area selection on a composited desktop (screenshots.sh)
  xcompmgr
  # the Debian package and its checks (scripts/check-package.sh)
  dpkg-dev lintian desktop-file-utils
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
# Servers the tests start themselves (nginx) must not be started as system services by their
# packages: keep services from starting while installing, unless the machine already decides that.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  own_policy=1
fi
status=0
"${sudo_cmd[@]}" apt-get update -qq && "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
if [ "$own_policy" = 1 ]; then
  "${sudo_cmd[@]}" rm -f "$policy"
fi
exit "$status"
