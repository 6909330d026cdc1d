#!/usr/bin/env bash
# CPU time per captured 1920 x 1080 frame: our screen capture (the Screen benchmarks of
# vistrel_benchmarks) against FFmpeg's own X11 grabber at the same rate (30 fps, cursor drawn), both on
# a private Xvfb with an idle screen, counting the X server's CPU time too (with shared-memory reads
# the server does the copy). FFmpeg runs for 2 s and for 7 s; the difference divided by 150 frames is
# its steady-state cost without start-up.
# Usage: benchmarks/screen/compare-x11grab.sh [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
bench="$build_dir/benchmarks/vistrel_benchmarks"
[ -x "$bench" ] || { echo "build vistrel_benchmarks in $build_dir first" >&2; exit 1; }

cpu_seconds() { # utime + stime of a process, in seconds
  awk -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / tck }' "/proc/$1/stat"
}

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
read -r -t 10 -u "$fd" number
export DISPLAY=":$number" VISTREL_XSERVER_PID=$xvfb_pid
echo "Xvfb on $DISPLAY (pid $xvfb_pid)"

"$bench" --benchmark_filter='Screen' --benchmark_counters_tabular=true 2>&1 | grep -v '^\[ScreenInput'

# Prints "client_seconds server_seconds" of one ffmpeg run of $1 seconds.
run_ffmpeg() {
  local before after client
  before=$(cpu_seconds "$xvfb_pid")
  client=$( { /usr/bin/time -f '%U %S' ffmpeg -nostdin -loglevel error -f x11grab -framerate 30 -video_size 1920x1080 \
    -i "$DISPLAY" -t "$1" -f null - ; } 2>&1 | tail -n 1)
  after=$(cpu_seconds "$xvfb_pid")
  awk -v c="$client" -v b="$before" -v a="$after" 'BEGIN { split(c, t, " "); print t[1] + t[2], a - b }'
}
short=$(run_ffmpeg 2)
long=$(run_ffmpeg 7)
awk -v s="$short" -v l="$long" 'BEGIN {
  split(s, a, " "); split(l, b, " ");
  printf "ffmpeg x11grab 30 fps, idle screen, cursor drawn:\n";
  printf "  whole 7 s run:     cpu_ms_per_frame %.3f server_ms_per_frame %.3f (210 frames, start-up included)\n", b[1] * 1000 / 210, b[2] * 1000 / 210;
  printf "  steady (7 s - 2 s): cpu_ms_per_frame %.3f server_ms_per_frame %.3f (150 frames)\n", (b[1] - a[1]) * 1000 / 150, (b[2] - a[2]) * 1000 / 150 }'
