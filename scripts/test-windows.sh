#!/usr/bin/env bash
# Builds the Windows program, its installer, its platform layer and their tests (cross-compiled with
# mingw-w64, into build-windows, against the libraries scripts/build-windows-deps.sh builds once) and
# runs them under Wine: in a Wine prefix of its own in a temporary folder, on an Xvfb display of its own,
# with a PulseAudio daemon of its own (a null sink whose monitor is the default source) that Wine's
# audio goes to; the prefix's wineserver, the display, the daemon and the folder are gone afterwards.
# Usage: scripts/test-windows.sh [test program arguments, e.g. --gtest_filter=Win32Clock.*]
# (VISTREL_WINDOWS_BUILD=<folder> builds elsewhere than build-windows, VISTREL_LINUX_BUILD=<folder> than
# build; VISTREL_WINDOWS_DEPS=<folder> uses the libraries there instead of scripts/build-windows-deps.sh's.)
# (scripts/test.sh runs it after the Linux tests; it expects scripts/install-deps.sh to have run.)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${VISTREL_WINDOWS_BUILD:-build-windows}
# Qt and FFmpeg for Windows, built once from Debian's sources into a cache outside the checkout.
deps=${VISTREL_WINDOWS_DEPS:-$(bash scripts/build-windows-deps.sh | tail -n 1)}
cmake -S windows -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DVISTREL_WINDOWS_DEPS="$deps"
cmake --build "$build_dir" -j "$(nproc)"
build_path=$(cd "$build_dir" && pwd)
# The Windows program is also driven from Linux (tests/wine), by a test program of the Linux build.
linux_build=${VISTREL_LINUX_BUILD:-build}
[ -f "$linux_build/build.ninja" ] || cmake -S . -B "$linux_build" -G Ninja
cmake --build "$linux_build" -j "$(nproc)" --target wine_program_tests

wine=$(command -v wine64 || command -v wine)
runtime=$(mktemp -d)
xvfb_pid=""
pulse_pid=""
xtest_pid=""
cleanup() {
  if [ -n "$xtest_pid" ]; then
    kill "$xtest_pid" 2>/dev/null || true
    wait "$xtest_pid" 2>/dev/null || true
  fi
  WINEPREFIX="$runtime/prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$runtime/prefix" wineserver -w 2>/dev/null || true
  # The installer's tests make a folder immutable for a while; one that a failed test left so goes too.
  chattr -R -i "$runtime/prefix/drive_c" 2>/dev/null || true
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT

# The screen tests compare the monitor list with the display's size.
export VISTREL_TEST_SCREEN_SIZE=1920x1080
Xvfb -displayfd 3 -screen 0 "${VISTREL_TEST_SCREEN_SIZE}x24" -nolisten tcp 3>"$runtime/display" 2>"$runtime/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$runtime/display" ] && break
  sleep 0.1
done
if [ ! -s "$runtime/display" ]; then
  echo "test-windows: Xvfb did not start:" >&2
  cat "$runtime/xvfb.log" >&2
  exit 1
fi

# The audio tests play through the default sink and record its monitor. The sink's description is
# what tests/windows/Win32AudioCaptureTest.cpp looks for in the device list.
pulse_dir="$runtime/pulse"
mkdir "$pulse_dir"
cat >"$pulse_dir/test.pa" <<END
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
load-module module-null-sink sink_name=vistrel_sink rate=48000 channels=2 sink_properties=device.description=Vistrel_test_sink
set-default-sink vistrel_sink
set-default-source vistrel_sink.monitor
END
env HOME="$pulse_dir" XDG_RUNTIME_DIR="$pulse_dir" PULSE_RUNTIME_PATH="$pulse_dir" PULSE_STATE_PATH="$pulse_dir" DISPLAY= \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false -F "$pulse_dir/test.pa" 2>"$pulse_dir/log" &
pulse_pid=$!
export PULSE_SERVER="unix:$pulse_dir/native"
for _ in $(seq 150); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "test-windows: PulseAudio did not start:" >&2
  cat "$pulse_dir/log" >&2
  exit 1
fi

# Nothing of Wine's reaches the user's own files: a home of its own, no menu entries, no prompts to
# download Mono or Gecko.
mkdir "$runtime/home"
export HOME="$runtime/home" WINEPREFIX="$runtime/prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=":$(cat "$runtime/display")"
unset WAYLAND_DISPLAY

# The hotkey tests type on the display through XTest, from the Linux side as a user at the keyboard
# would, with a helper of our own (tests/windows/XTestKeys.c) that listens on loopback.
cc -O2 -o "$runtime/xtest-keys" tests/windows/XTestKeys.c -lX11 -lXtst
"$runtime/xtest-keys" >"$runtime/xtest-keys.port" 2>"$runtime/xtest-keys.log" &
xtest_pid=$!
for _ in $(seq 100); do
  [ -s "$runtime/xtest-keys.port" ] && break
  sleep 0.1
done
if [ ! -s "$runtime/xtest-keys.port" ]; then
  echo "test-windows: the XTest helper did not start:" >&2
  cat "$runtime/xtest-keys.log" >&2
  exit 1
fi
export VISTREL_XTEST_KEYS_PORT="$(head -n 1 "$runtime/xtest-keys.port")"

# Only 64-bit Wine is installed: wineboot's "failed to open ...syswow64\rundll32.exe" is expected.
start=$SECONDS
"$wine" wineboot --init </dev/null
# Windows draw their own title bars and borders, as on Windows: the display has no window manager, and a
# frame left to one would not be part of the window (the window-picking tests point at title bars).
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f </dev/null >/dev/null
echo "test-windows: Wine prefix created in $((SECONDS - start)) s"
status=0
# The deployment folder holds what the program loads and nothing else (scripts/check-windows-deploy.sh).
bash scripts/check-windows-deploy.sh "$build_dir/deploy" || status=1
start=$SECONDS
"$wine" "$build_dir/platform_win_tests.exe" "$@" </dev/null || status=$?
echo "test-windows: platform_win_tests.exe ran in $((SECONDS - start)) s, exit code $status"

# The program from its deployment folder: it starts with the DLLs there and nothing else.
version=$("$wine" "$build_dir/deploy/vistrel.exe" --version </dev/null 2>&1 | tr -d '\r') || true
if printf '%s\n' "$version" | grep -q "^Vistrel "; then
  echo "test-windows: vistrel.exe --version: $(printf '%s\n' "$version" | grep "^Vistrel " | head -n 1)"
else
  echo "test-windows: vistrel.exe --version printed no version:" >&2
  printf '%s\n' "$version" >&2
  status=1
fi
# The program records, speaks German to a German user and saves at the end of the session.
start=$SECONDS
VISTREL_WINE="$wine" VISTREL_WINE_PROGRAM="$build_path/deploy/vistrel.exe" "$linux_build/tests/wine/wine_program_tests" \
  </dev/null || status=1
echo "test-windows: wine_program_tests ran in $((SECONDS - start)) s"
# The installer with the deployment folder as its payload: its worker, its consent prompt, its window.
start=$SECONDS
VISTREL_INSTALLER="Z:$build_path/vistrel_installer.exe" VISTREL_DEPLOY_DIR="Z:$build_path/deploy" \
  "$wine" "$build_dir/installer_win_tests.exe" </dev/null || status=1
echo "test-windows: installer_win_tests.exe ran in $((SECONDS - start)) s"
exit "$status"
