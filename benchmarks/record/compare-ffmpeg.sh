#!/usr/bin/env bash
# A whole recording against FFmpeg's command-line recorder: 20 s of a moving 1920 x 1080 screen at
# 30 fps into Matroska with H.264 (superfast, crf 23, a key frame every 60 frames), recorded alternately
# by the real program (started with --start-recording, stopped with SIGTERM, which saves) and by
# ffmpeg's x11grab, two rounds each (A B A B). Prints per run the CPU seconds (user + system of the
# recorder's whole process, all threads) per recorded second, the X server's CPU seconds in the same
# time (with shared-memory reads the server does the copy; it also draws the picture, alike for both),
# and the frames lost: the file's span from its first to its last frame, in frames at 30 fps, minus
# the frames in it. Then the averages and the ratio ours / ffmpeg.
# FFmpeg runs twice per round: once as its users type it (its defaults then encode the BGRA grab as
# 4:4:4), and once encoding the same way as the program (nv12, one encoder thread per core), so that
# the difference is the recorder around the encoder.
# Everything runs on a private Xvfb and a private PulseAudio (audio is not recorded).
# Usage: benchmarks/record/compare-ffmpeg.sh [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
vistrel="$build_dir/vistrel"
[ -x "$vistrel" ] || { echo "build vistrel in $build_dir first" >&2; exit 1; }
for tool in Xvfb pulseaudio ffmpeg ffprobe cc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

SECONDS_RECORDED=${RECORD_SECONDS:-20} # RECORD_SECONDS shortens a trial run
FPS=30
ROUNDS=2

work=$(mktemp -d /tmp/vistrel-compare-XXXXXX)
pids=()
cleanup() {
  local i
  # Newest first, so the X server goes last.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

forget() { # drops ended processes from the list that the exit trap stops
  local keep=() pid gone
  for pid in "${pids[@]}"; do
    for gone in "$@"; do [ "$pid" = "$gone" ] && continue 2; done
    keep+=("$pid")
  done
  pids=("${keep[@]}")
}

cpu_seconds() { # utime + stime of a process, in seconds
  awk -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / tck }' "/proc/$1/stat"
}

cc -O2 -o "$work/changing-screen" benchmarks/record/changing-screen.c -lX11

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
pids+=("$xvfb_pid")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/pulse"
cat > "$work/pulse/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
load-module module-null-sink sink_name=virtual_speakers rate=48000 channels=2
set-default-sink virtual_speakers
PA
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false -F "$work/pulse/default.pa" \
  >"$work/pulse/log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
for _ in $(seq 100); do [ -S "$work/pulse/native" ] && break; sleep 0.1; done

# The program's own folders (log, profiles) stay in the work folder.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"

# Painted a little faster than recorded, so that no two captured frames are the same.
"$work/changing-screen" 40 &
pids+=($!)
sleep 1

echo "Xvfb on $DISPLAY (pid $xvfb_pid), $(nproc) cores; ${SECONDS_RECORDED} s at $FPS fps, 1920x1080, H.264 superfast crf 23 g 60, Matroska"

# Sets result to "client_cpu_s server_cpu_s frames duration_s" from the time file $1, the server's
# CPU seconds before $2 and the recorded file $3.
measure() {
  local after frames duration
  after=$(cpu_seconds "$xvfb_pid")
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$3")
  # From the first to the last frame's time plus one frame, not the container's duration field
  duration=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$3" |
    awk -v fps="$FPS" 'NR == 1 || $1 < lo { lo = $1 } NR == 1 || $1 > hi { hi = $1 } END { print hi - lo + 1 / fps }')
  result=$(echo "$(tail -n 1 "$1") $2 $after $frames $duration" | awk '{ print $1 + $2, $4 - $3, $5, $6 }')
}

# One run of the program into $1 (named $2); sets result.
run_ours() {
  local out=$1 settings="$work/settings-$2.conf" log="$work/ours-$2.log" time_file="$work/time-$2"
  local before time_pid child="" status=0
  # Written fresh for every run: the program rewrites its settings file when the page starts.
  cat > "$settings" <<INI
[welcome]
skip_page=true
[input]
video_area=screen
video_screen=0
video_frame_rate=$FPS
video_scale=false
video_record_cursor=true
audio_enabled=false
[output]
file=$out
separate_files=false
add_timestamp=false
container=mkv
video_codec=h264
video_h264_crf=23
video_h264_preset=1
video_allow_frame_skipping=true
[record]
hotkey_enable=false
INI
  before=$(cpu_seconds "$xvfb_pid")
  # Hidden window: no window of ours is painted into the recorded screen.
  /usr/bin/time -f '%U %S' -o "$time_file" "$vistrel" --settingsfile="$settings" --statsfile="$work/stats-$2" \
    --no-systray --start-hidden --start-recording >"$log" 2>&1 &
  time_pid=$!
  pids+=("$time_pid")
  for _ in $(seq 100); do child=$(pgrep -P "$time_pid" || true); [ -n "$child" ] && break; sleep 0.05; done
  [ -n "$child" ] || { echo "the program did not start" >&2; exit 1; }
  pids+=("$child")
  for _ in $(seq 600); do
    grep -q 'Started output\.' "$log" && break
    kill -0 "$child" 2>/dev/null || break
    sleep 0.1
  done
  grep -q 'Started output\.' "$log" || { echo "the program did not start recording; its log:" >&2; cat "$log" >&2; exit 1; }
  sleep "$SECONDS_RECORDED"
  kill -TERM "$child"
  wait "$time_pid" || status=$?
  forget "$time_pid" "$child"
  [ "$status" -eq 0 ] || { echo "the program ended with status $status; its log:" >&2; tail -n 30 "$log" >&2; exit 1; }
  measure "$time_file" "$before" "$out"
}

# The same for ffmpeg; further arguments go to its encoder.
run_ffmpeg() {
  local out=$1 time_file="$work/time-$2" before
  shift 2
  before=$(cpu_seconds "$xvfb_pid")
  /usr/bin/time -f '%U %S' -o "$time_file" ffmpeg -nostdin -loglevel error -f x11grab -framerate "$FPS" \
    -video_size 1920x1080 -i "$DISPLAY" -c:v libx264 -preset superfast -crf 23 -g 60 "$@" \
    -t "$SECONDS_RECORDED" -y "$out"
  measure "$time_file" "$before" "$out"
}

report() { # name, "client server frames duration"
  awk -v name="$1" -v fps="$FPS" -v r="$2" 'BEGIN {
    split(r, v, " "); expected = int(v[4] * fps + 0.5);
    printf "  %-13s cpu %6.2f s (%.3f per recorded s)  X server %5.2f s (%.3f per s)  %4d frames in %6.2f s, lost %d\n",
      name, v[1], v[1] / v[4], v[2], v[2] / v[4], v[3], v[4], expected - v[3] }'
}

results_ours=()
results_ffmpeg=()
results_plain=()
for round in $(seq "$ROUNDS"); do
  echo "round $round:"
  run_ours "$work/ours-$round.mkv" "ours-$round"
  report ours "$result"
  results_ours+=("$result")
  run_ffmpeg "$work/ffmpeg-$round.mkv" "ffmpeg-$round" -pix_fmt nv12 -threads "$(nproc)"
  report "ffmpeg (nv12)" "$result"
  results_ffmpeg+=("$result")
  run_ffmpeg "$work/plain-$round.mkv" "plain-$round"
  report "ffmpeg as is" "$result"
  results_plain+=("$result")
done

# Sums of the runs: "client server frames duration lost".
total() {
  printf '%s\n' "$@" | awk -v fps="$FPS" '{ c += $1; s += $2; f += $3; d += $4; lost += int($4 * fps + 0.5) - $3 }
    END { print c, s, f, d, lost }'
}
ours=$(total "${results_ours[@]}")
ffm=$(total "${results_ffmpeg[@]}")
plain=$(total "${results_plain[@]}")
awk -v o="$ours" -v f="$ffm" -v p="$plain" -v n="$ROUNDS" 'BEGIN {
  split(o, a, " "); split(f, b, " "); split(p, c, " ");
  printf "average over %d runs each:\n", n;
  printf "  ours:          cpu %.3f s per recorded s, X server %.3f s per s, lost %.1f frames per run\n", a[1] / a[4], a[2] / a[4], a[5] / n;
  printf "  ffmpeg (nv12): cpu %.3f s per recorded s, X server %.3f s per s, lost %.1f frames per run\n", b[1] / b[4], b[2] / b[4], b[5] / n;
  printf "  ffmpeg as is:  cpu %.3f s per recorded s, X server %.3f s per s, lost %.1f frames per run\n", c[1] / c[4], c[2] / c[4], c[5] / n;
  printf "  ratio ours / ffmpeg (nv12): cpu %.2f, cpu + X server %.2f\n", (a[1] / a[4]) / (b[1] / b[4]), ((a[1] + a[2]) / a[4]) / ((b[1] + b[2]) / b[4]);
  printf "  ratio ours / ffmpeg as is:  cpu %.2f, cpu + X server %.2f\n", (a[1] / a[4]) / (c[1] / c[4]), ((a[1] + a[2]) / a[4]) / ((c[1] + c[2]) / c[4]) }'
echo "note: every run includes its start-up and end (program start, encoder set-up, finishing the file)."
echo "note: the recording with the preview on cannot be started from the command line; that figure is measured by hand."
