#!/usr/bin/env bash
# Audio/video sync of a whole recording against FFmpeg's command-line recorder, measured as a user
# would: the sync stimulus (tools/avsync) shows a black 320 x 240 window that flashes white and plays
# a 20 ms beep at the same instants, 0.7 to 1.9 s apart (irregular, so that an error of a whole period
# cannot hide), and each recorder records screen and sound while it runs: the real program (fixed
# area, audio "loopback", started with --start-recording and stopped with SIGTERM, which saves) and
# ffmpeg (x11grab + pulse from the monitor of the default sink, stopped with SIGINT), once as typed
# plainly, once with -thread_queue_size 1024 on both inputs, and once with that and -copyts. All into
# Matroska with H.264 superfast and Vorbis, one after the other on one private Xvfb and one private
# PulseAudio, at each frame rate of SYNC_RATES (default "10 15 30 60").
#
# For each recording vistrel_syncanalyse finds every flash (the first frame whose centre is white,
# dated by that frame's timestamp: when the file shows it) and every beep (the first sample of the
# burst, dated by the audio frames' own timestamps), pairs them and prints: flashes, beeps and pairs found,
# the median of "beep - flash", its spread (p10..p90 and max - min) and its drift (least-squares
# slope, per minute); once for the whole run and once from 10 s on (after the recorder has settled).
#
# The reference, "what exact device timestamps give": the stimulus schedules every beep with
# PulseAudio's timing of its own playback stream so that it plays when the flash is painted (it writes
# the beep that far ahead, about 35 ms: its scheduled playback latency, printed too), and it records
# the monitor of the default sink itself, dating each beep there by PulseAudio's timing of that record
# stream (the device timestamps). "Beep as captured - flash as painted" over its events is the
# reference line: no encoder, no frame rounding. A recorder with exact timestamps that reads a change
# of the screen when it happens and shows it on the nearest frame has the same median, with a spread of
# about one frame interval; one that samples the screen on a fixed grid shows each flash on average half
# a frame interval late (median 16.7 ms lower at 30 fps), and that is what its viewer sees.
#
# Usage: benchmarks/sync/compare-ffmpeg.sh [build dir, default build]
# SYNC_SECONDS sets how long the stimulus runs per recording (default 60; 600 for a 10-minute run);
# SYNC_RECORDERS which recordings are made (default "ours ffmpeg-plain ffmpeg-queue ffmpeg-copyts");
# SYNC_RATES the frame rates (default "10 15 30 60").
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
vistrel="$build_dir/vistrel"
stimulus="$build_dir/tools/avsync/vistrel_syncstimulus"
analyse="$build_dir/tools/avsync/vistrel_syncanalyse"
for program in "$vistrel" "$stimulus" "$analyse"; do
  [ -x "$program" ] || { echo "$program is missing: cmake --build $build_dir --target vistrel vistrel_syncstimulus vistrel_syncanalyse" >&2; exit 1; }
done
for tool in Xvfb pulseaudio ffmpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

RUN_SECONDS=${SYNC_SECONDS:-60}
RATES=${SYNC_RATES:-10 15 30 60}
FPS=30 # set for each rate below
AREA_X=100 AREA_Y=100 AREA_W=320 AREA_H=240
SETTLED=10 # seconds after the first frame from which the second line of figures counts

work=$(mktemp -d /tmp/vistrel-sync-XXXXXX)
pids=()
cleanup() {
  local i
  # Newest first, so the X server goes last.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

forget() { # drops an ended process from the list that the exit trap stops
  local keep=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || keep+=("$pid"); done
  pids=("${keep[@]}")
}

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/pulse"
cat > "$work/pulse/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
load-module module-null-sink sink_name=virtual_speakers rate=48000 channels=2
set-default-sink virtual_speakers
PA
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse" DISPLAY= \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false -F "$work/pulse/default.pa" \
  >"$work/pulse/log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
for _ in $(seq 100); do [ -S "$work/pulse/native" ] && break; sleep 0.1; done
[ -S "$work/pulse/native" ] || { echo "PulseAudio did not start" >&2; exit 1; }

# The program's own folders (settings, log, profiles) stay in the work folder.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"

echo "Xvfb on $DISPLAY, $(nproc) cores; stimulus ${RUN_SECONDS} s per recording, ${AREA_W}x${AREA_H} at $RATES fps, H.264 superfast + Vorbis, Matroska"

# Runs the stimulus over the recording area; its summary goes to $work/stimulus-$1.
run_stimulus() {
  "$stimulus" --geometry="${AREA_W}x${AREA_H}+${AREA_X}+${AREA_Y}" --seconds="$RUN_SECONDS" >"$work/stimulus-$1" 2>&1 ||
    echo "  (the stimulus reports a problem: $(tail -n 1 "$work/stimulus-$1"))"
}

run_ours() {
  local out="$work/ours.mkv" log="$work/ours.log" pid status=0
  rm -f "$out" # the program never writes over a file: it would take the next free name
  cat > "$work/settings.conf" <<INI
[welcome]
skip_page=true
[input]
video_area=fixed
video_x=$AREA_X
video_y=$AREA_Y
video_width=$AREA_W
video_height=$AREA_H
video_frame_rate=$FPS
video_scale=false
video_record_cursor=false
audio_enabled=true
audio_source=loopback
audio_source2=
[output]
file=$out
separate_files=false
add_timestamp=false
container=mkv
video_codec=h264
video_h264_crf=23
video_h264_preset=1
audio_codec=vorbis
audio_kbit_rate=128
[record]
hotkey_enable=false
INI
  "$vistrel" --settingsfile="$work/settings.conf" --no-systray --start-hidden --start-recording >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 300); do
    grep -q 'Started output\.' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q 'Started output\.' "$log" || { echo "the program did not start recording; its log:" >&2; cat "$log" >&2; exit 1; }
  sleep 1
  run_stimulus ours
  sleep 0.5
  kill -TERM "$pid"
  wait "$pid" || status=$?
  forget "$pid"
  [ "$status" -eq 0 ] || { echo "the program ended with status $status; its log:" >&2; tail -n 30 "$log" >&2; exit 1; }
}

# run_ffmpeg NAME [input options] -- [output options]
run_ffmpeg() {
  local name=$1 input=() output=() pid
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do input+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  output=("$@")
  ffmpeg -nostdin -loglevel error \
    "${input[@]}" -f x11grab -framerate "$FPS" -video_size "${AREA_W}x${AREA_H}" -i "$DISPLAY+$AREA_X,$AREA_Y" \
    "${input[@]}" -f pulse -i virtual_speakers.monitor \
    -c:v libx264 -preset superfast -c:a libvorbis "${output[@]}" -y "$work/$name.mkv" 2>"$work/$name.log" &
  pid=$!
  pids+=("$pid")
  sleep 2 # ffmpeg says nothing when it has started; this is ample
  run_stimulus "$name"
  sleep 0.5
  kill -INT "$pid"
  wait "$pid" || true # ffmpeg ends with 255 after SIGINT
  forget "$pid"
}

report() { # NAME TITLE
  local file="$work/$1.mkv"
  printf '%s\n' "$2"
  if [ ! -s "$file" ]; then
    echo "  no file; $(tail -n 1 "$work/$1.log" 2>/dev/null)"
    return
  fi
  printf '  whole run:    %s\n' "$("$analyse" "$file")"
  printf '  from %2d s on: %s\n' "$SETTLED" "$("$analyse" "$file" --from="$SETTLED")"
  printf '  stimulus:     %s\n' "$(grep '^events:' "$work/stimulus-$1")"
  printf '                %s\n' "$(grep '^beep:' "$work/stimulus-$1")"
  printf '  reference:    %s\n' "$(grep '^reference:' "$work/stimulus-$1" | sed 's/^reference: //')"
}

for FPS in $RATES; do
  echo "=== $FPS fps"
  for recorder in ${SYNC_RECORDERS:-ours ffmpeg-plain ffmpeg-queue ffmpeg-copyts}; do
    case $recorder in
      ours) run_ours; report ours "ours (fixed area, loopback)" ;;
      ffmpeg-plain) run_ffmpeg ffmpeg-plain; report ffmpeg-plain "ffmpeg -f x11grab ... -f pulse ... (as typed)" ;;
      ffmpeg-queue) run_ffmpeg ffmpeg-queue -thread_queue_size 1024; report ffmpeg-queue "ffmpeg with -thread_queue_size 1024" ;;
      ffmpeg-copyts)
        run_ffmpeg ffmpeg-copyts -thread_queue_size 1024 -- -copyts
        report ffmpeg-copyts "ffmpeg with -thread_queue_size 1024 -copyts" ;;
      *) echo "unknown recorder in SYNC_RECORDERS: $recorder" >&2; exit 2 ;;
    esac
  done
done
echo "note: offset = beep - flash (positive: the sound comes late); the reference is what exact device timestamps give."
