#!/usr/bin/env bash
# Installs what is missing, builds the recorder and starts it. Without a display (DISPLAY unset) it
# starts a virtual X display and a private audio server first, so the recorder still starts.
# Usage: scripts/run.sh [recorder options]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target vistrel

if [ -n "${DISPLAY:-}" ]; then
  exec ./build/vistrel "$@"
fi

runtime=$(mktemp -d /tmp/vistrel-session-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$runtime/display" &
pids+=($!)
for _ in $(seq 100); do [ -s "$runtime/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$runtime/display")"

cat > "$runtime/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$runtime/pulse
load-module module-null-sink sink_name=virtual_speakers rate=48000 channels=2
set-default-sink virtual_speakers
load-module module-null-sink sink_name=virtual_microphone_sink rate=48000 channels=1
set-default-source virtual_microphone_sink.monitor
PA
HOME="$runtime" XDG_RUNTIME_DIR="$runtime" PULSE_RUNTIME_PATH="$runtime" PULSE_STATE_PATH="$runtime" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false -F "$runtime/default.pa" \
  >"$runtime/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$runtime/pulse"

echo "No display found: started a virtual X display $DISPLAY (Xvfb, 1920x1080) and a private audio server for the recorder."
./build/vistrel "$@" &
recorder=$!
pids=("$recorder" "${pids[@]}")
status=0
wait "$recorder" || status=$?
exit "$status"
