#!/usr/bin/env bash
# CPU time per recorded second of the real program recording a 1920 x 1080 screen at 30 fps (H.264,
# no sound) through the desktop portal and PipeWire in a private headless Wayland session, against the
# same recording of the same picture on X11 (a private Xvfb), in the same run. The picture is the test
# paint client (four colours, a small square blinking ten times a second) in both. Printed: the
# program's own CPU time, the display side's (Xvfb; or sway, the portal and PipeWire), and the ratios.
# Usage: benchmarks/wayland/compare-x11.sh [build dir, default build] [seconds, default 20]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=$(realpath "${1:-build}")
seconds=${2:-20}
program=$build_dir/vistrel
client=$build_dir/tests/wayland/wayland_paint_client
[ -x "$program" ] && [ -x "$client" ] || { echo "build vistrel and wayland_paint_client in $build_dir first" >&2; exit 1; }

if [ "${VISTREL_COMPARE_INNER:-}" = "" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # X11: a private Xvfb of the same size.
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR 2>/dev/null &
  xvfb_pid=$!
  read -r -t 10 -u "$fd" number
  DISPLAY=":$number" VISTREL_COMPARE_INNER=x11 VISTREL_SESSION_PIDS=$xvfb_pid XDG_SESSION_TYPE=x11 \
    bash "$0" "$build_dir" "$seconds" >"$work/x11"
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null || true
  # Wayland: the private session, the same size.
  VISTREL_COMPARE_INNER=wayland bash scripts/wayland-session.sh --size 1920x1080 bash "$0" "$build_dir" "$seconds" >"$work/wayland"
  read -r x11_program x11_display <"$work/x11"
  read -r wl_program wl_display <"$work/wayland"
  awk -v xp="$x11_program" -v xd="$x11_display" -v wp="$wl_program" -v wd="$wl_display" -v s="$seconds" 'BEGIN {
    printf "1920x1080, 30 fps, H.264, %d s recorded; CPU seconds per recorded second\n", s
    printf "  X11 (XShm + XDamage): program %.3f, display side (Xvfb) %.3f, total %.3f\n", xp, xd, xp + xd
    printf "  Wayland (portal + PipeWire): program %.3f, display side (sway, portal, PipeWire) %.3f, total %.3f\n", wp, wd, wp + wd
    printf "  ratio Wayland / X11: program %.2f, total %.2f\n", wp / xp, (wp + wd) / (xp + xd) }'
  exit 0
fi

# Inside one session: prints "program display" CPU seconds per recorded second.
cpu_seconds() { # utime + stime of processes, in seconds
  local total=0 pid
  for pid in "$@"; do
    total=$(awk -v t="$total" -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print t + ($12 + $13) / tck }' "/proc/$pid/stat")
  done
  echo "$total"
}
work=$(mktemp -d)
platform=xcb
display_pids=${VISTREL_SESSION_PIDS:-}
if [ "$VISTREL_COMPARE_INNER" = wayland ]; then
  platform=wayland
  display_pids=$VISTREL_WAYLAND_SESSION_PIDS
fi
QT_QPA_PLATFORM=$platform "$client" >/dev/null 2>&1 &
client_pid=$!
sleep 1
cat >"$work/settings.conf" <<END
[welcome]
skip_page=true
[input]
video_area=fixed
video_x=0
video_y=0
video_width=1920
video_height=1080
video_frame_rate=30
video_record_cursor=true
audio_enabled=false
[output]
file=$work/recording.mkv
container=mkv
video_codec=h264
video_h264_preset=1
END
QT_QPA_PLATFORM=$platform HOME=$work "$program" --start-recording --settingsfile="$work/settings.conf" --statsfile="$work/stats" \
  --logfile="$work/log" >/dev/null 2>&1 &
program_pid=$!
for _ in $(seq 300); do
  grep -q "^recording	1" "$work/stats" 2>/dev/null && break
  sleep 0.1
done
grep -q "^recording	1" "$work/stats" || { echo "the recording did not start; its log:" >&2; cat "$work/log" >&2; exit 1; }
sleep 1
program_before=$(cpu_seconds "$program_pid")
display_before=$(cpu_seconds $display_pids)
sleep "$seconds"
program_after=$(cpu_seconds "$program_pid")
display_after=$(cpu_seconds $display_pids)
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
kill "$client_pid"
wait "$client_pid" 2>/dev/null || true
rm -rf "$work"
awk -v pb="$program_before" -v pa="$program_after" -v db="$display_before" -v da="$display_after" -v s="$seconds" \
  'BEGIN { printf "%.4f %.4f\n", (pa - pb) / s, (da - db) / s }'
