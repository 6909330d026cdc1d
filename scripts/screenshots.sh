#!/usr/bin/env bash
# Saves pictures of every page of the recorder's main window (the recording page also while it
# records, with its preview on), of the schedule dialog and of the about dialog, drawn on a private
# virtual X display with a private audio server, to look at the layout as a person would. Also the
# whole screen during an area selection and with the filled recording frame, once without and once
# with a compositing manager (xcompmgr): selection-/frame-not-composited.png and -composited.png.
# And the installer's pages (installer-*.png), taken while its window test clicks through them. And the
# same pages of the Windows program and its installer drawn under Wine (windows/*.png: fonts, scaling,
# icons, the Windows style), when build-windows is set up with its libraries (scripts/test-windows.sh
# does that).
# Usage: scripts/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]   (defaults: build, build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
out="${2:-$build/screenshots}"

cmake --build "$build" --target vistrel_screenshots
tool="$build/tests/gui/vistrel_screenshots"

runtime=$(mktemp -d /tmp/vistrel-screenshots-XXXXXX)
xvfb_pid=""
pulse_pid=""
compositor_pid=""
cleanup() {
  if [ -d "$runtime/wine-prefix" ]; then WINEPREFIX="$runtime/wine-prefix" wineserver -k 2>/dev/null || true; fi
  if [ -n "$compositor_pid" ]; then kill "$compositor_pid" 2>/dev/null || true; wait "$compositor_pid" 2>/dev/null || true; fi
  if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$runtime/display" 2>"$runtime/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$runtime/display" ] && break; sleep 0.1; done
if [ ! -s "$runtime/display" ]; then
  echo "Xvfb did not start:" >&2; cat "$runtime/xvfb.log" >&2; exit 1
fi

# A sine played into the default output, so the recording page's level meter shows something.
cat > "$runtime/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$runtime/pulse
load-module module-null-sink sink_name=speakers rate=48000 channels=2
set-default-sink speakers
load-module module-sine sink=speakers frequency=440
PA
HOME="$runtime" XDG_RUNTIME_DIR="$runtime" PULSE_RUNTIME_PATH="$runtime" PULSE_STATE_PATH="$runtime" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false -F "$runtime/default.pa" \
  >"$runtime/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do [ -S "$runtime/pulse" ] && break; sleep 0.1; done

mkdir -p "$out"
display=":$(head -n1 "$runtime/display")"
run_tool() {
  PULSE_SERVER="unix:$runtime/pulse" DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
    "$tool" "$@"
}
run_tool "$out"

# The selection again on a composited desktop.
if ! command -v xcompmgr >/dev/null; then
  echo "xcompmgr is not installed: no pictures of the selection on a composited desktop" >&2
  exit 1
fi
DISPLAY="$display" xcompmgr 2>"$runtime/xcompmgr.log" &
compositor_pid=$!
run_tool --composited "$out"

# The installer's window, on the test's own private X server.
kill "$compositor_pid" 2>/dev/null || true
wait "$compositor_pid" 2>/dev/null || true
compositor_pid=""
cmake --build "$build" --target installer_window_tests
VISTREL_SCREENSHOT_DIR="$(cd "$out" && pwd)" "$build/tests/installer/installer_window_tests" --gtest_brief=1

# The Windows program's pages under Wine, in a prefix of its own, from a copy of its deployment folder
# (where it finds its libraries, plug-ins and qt.conf as the program does).
if [ -f build-windows/CMakeCache.txt ] && grep -q '^VISTREL_WINDOWS_DEPS:PATH=.' build-windows/CMakeCache.txt; then
  cmake --build build-windows --target vistrel_screenshots deploy installer_win_tests
  mkdir -p "$runtime/wine-home" "$out/windows"
  (
    export HOME="$runtime/wine-home" WINEPREFIX="$runtime/wine-prefix" WINEDEBUG=-all DISPLAY="$display"
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" PULSE_SERVER="unix:$runtime/pulse"
    wine=$(command -v wine64 || command -v wine)
    "$wine" wineboot --init </dev/null 2>/dev/null
    "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f </dev/null >/dev/null
    cp -r build-windows/deploy "$runtime/windows-app"
    cp build-windows/vistrel_screenshots.exe "$runtime/windows-app/"
    windows_out="Z:$(cd "$out/windows" && pwd)"
    "$wine" "$runtime/windows-app/vistrel_screenshots.exe" "$windows_out" </dev/null
    # The installer's pages (installer-*.png), taken while its window test clicks through them with the
    # XTest helper.
    cc -O2 -o "$runtime/xtest-keys" tests/windows/XTestKeys.c -lX11 -lXtst
    "$runtime/xtest-keys" >"$runtime/xtest-keys.port" 2>"$runtime/xtest-keys.log" </dev/null &
    xtest_pid=$!
    for _ in $(seq 100); do [ -s "$runtime/xtest-keys.port" ] && break; sleep 0.1; done
    VISTREL_XTEST_KEYS_PORT="$(head -n 1 "$runtime/xtest-keys.port")" VISTREL_SCREENSHOT_DIR="$windows_out" \
      VISTREL_INSTALLER="Z:$PWD/build-windows/vistrel_installer.exe" VISTREL_DEPLOY_DIR="Z:$PWD/build-windows/deploy" \
      "$wine" build-windows/installer_win_tests.exe --gtest_filter='InstallerWindow.*' --gtest_brief=1 </dev/null || status=1
    kill "$xtest_pid" 2>/dev/null || true
    wait "$xtest_pid" 2>/dev/null || true
    chattr -R -i "$runtime/wine-prefix/drive_c" 2>/dev/null || true
    exit "${status:-0}"
  )
else
  echo "build-windows is not set up with the Windows libraries (run scripts/test-windows.sh): no pictures of the Windows program" >&2
fi
