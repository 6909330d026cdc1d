#!/usr/bin/env bash
# Builds the Windows platform layer and its tests (cross-compiled with mingw-w64, into build-windows)
# and runs them under Wine: in a Wine prefix of its own in a temporary folder, on an Xvfb display of
# its own; the prefix's wineserver, the display and the folder are gone afterwards.
# Usage: scripts/test-windows.sh [test program arguments, e.g. --gtest_filter=Win32Clock.*]
# (VISTREL_WINDOWS_BUILD=<folder> builds elsewhere than build-windows.)
# (scripts/test.sh runs it after the Linux tests; it expects scripts/install-deps.sh to have run.)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${VISTREL_WINDOWS_BUILD:-build-windows}
cmake -S windows -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
cmake --build "$build_dir" -j "$(nproc)"

wine=$(command -v wine64 || command -v wine)
runtime=$(mktemp -d)
xvfb_pid=""
cleanup() {
  WINEPREFIX="$runtime/prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$runtime/prefix" wineserver -w 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$runtime/display" 2>"$runtime/xvfb.log" &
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

# Nothing of Wine's reaches the user's own files: a home of its own, no menu entries, no prompts to
# download Mono or Gecko.
mkdir "$runtime/home"
export HOME="$runtime/home" WINEPREFIX="$runtime/prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=":$(cat "$runtime/display")"
unset WAYLAND_DISPLAY

# Only 64-bit Wine is installed: wineboot's "failed to open ...syswow64\rundll32.exe" is expected.
start=$SECONDS
"$wine" wineboot --init </dev/null
echo "test-windows: Wine prefix created in $((SECONDS - start)) s"
start=$SECONDS
status=0
"$wine" "$build_dir/platform_win_tests.exe" "$@" </dev/null || status=$?
echo "test-windows: platform_win_tests.exe ran in $((SECONDS - start)) s, exit code $status"
exit "$status"
