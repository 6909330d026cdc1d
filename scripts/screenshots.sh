#!/usr/bin/env bash
# Saves pictures of every page of the recorder's main window and of its about dialog, drawn on a
# private virtual X display, to look at the layout as a person would.
# Usage: scripts/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]   (defaults: build, build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
out="${2:-$build/screenshots}"

cmake --build "$build" --target vistrel_screenshots
tool="$build/tests/gui/vistrel_screenshots"

runtime=$(mktemp -d /tmp/vistrel-screenshots-XXXXXX)
xvfb_pid=""
cleanup() {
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

mkdir -p "$out"
DISPLAY=":$(head -n1 "$runtime/display")" QT_QPA_PLATFORM=xcb HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
  "$tool" "$out"
