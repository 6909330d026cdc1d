#!/usr/bin/env bash
# What recording MP4 as fragments costs: makes a 10-minute 1080p30 H.264 + AAC recording (FFmpeg's
# test pattern, once, into a temporary folder), then runs the fragmented-MP4 benchmarks on it:
# muxing it fragmented (as while recording) against regular, and rewriting it with its index in
# front (what saving adds). Prints the extra muxing CPU per recorded second and the rewrite time.
# Usage: benchmarks/record/fragmented-mp4.sh [build dir, default build]   (RECORD_SECONDS=600)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
bench="$build_dir/benchmarks/vistrel_benchmarks"
[ -x "$bench" ] || { echo "build vistrel_benchmarks in $build_dir first" >&2; exit 1; }
seconds=${RECORD_SECONDS:-600}
work=$(mktemp -d /tmp/vistrel-fragmented-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "making a ${seconds} s 1920x1080 30 fps recording ..."
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=1000:sample_rate=48000" \
  -t "$seconds" -c:v libx264 -preset superfast -crf 23 -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k \
  -movflags frag_keyframe+delay_moov+default_base_moof "$work/recording.mp4"
ls -l "$work/recording.mp4" | awk '{ printf "recording: %.0f MB\n", $5 / 1e6 }'

VISTREL_BENCH_MP4="$work/recording.mp4" "$bench" --benchmark_filter='BM_(MuxRecording|RewriteFragmentedRecording)' \
  --benchmark_format=csv 2>/dev/null | tee "$work/results.csv" | grep -v '^name' | cut -d, -f1,3,4 || true
awk -F, -v total_cpu_per_s="${RECORDING_CPU_PER_S:-0.65}" '
  /BM_MuxRecording\/fragmented:0/ { regular = $4 }
  /BM_MuxRecording\/fragmented:1/ { fragmented = $4 }
  /BM_RewriteFragmentedRecording/ { rewrite = $3 }
  /recorded_s/ { }
  END {
    s = '"$seconds"';
    printf "muxing CPU per recorded second: regular %.3f ms, fragmented %.3f ms (extra %.3f ms = %.2f %% of a recording'"'"'s %.2f CPU-s per s)\n",
      regular / s, fragmented / s, (fragmented - regular) / s, (fragmented - regular) / s / (total_cpu_per_s * 1000) * 100, total_cpu_per_s;
    printf "rewriting the finished %d s recording with its index in front: %.2f s\n", s, rewrite / 1000 }' "$work/results.csv"
