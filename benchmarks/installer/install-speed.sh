#!/usr/bin/env bash
# How fast vistrel_installer writes its payload, against `cp -r` of the deployment folder onto the
# same disk, and how big the installer is against the deployment folder.
#
#   benchmarks/installer/install-speed.sh [BUILD_DIR] [RUNS]
#
# Both copies go into a scratch folder inside BUILD_DIR (the disk the payload and the deployment
# folder are read from), run alternately after one warm-up each, and the medians are compared. The
# installation runs as the installer's worker does (no window, no elevation check); its desktop
# entries go to a scratch home. Every run first checks the whole installer file (size and SHA-256) before
# it writes anything; `--list` does only that check, and its time is shown on its own.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
installer=$build/vistrel_installer
deploy=$build/installer/deploy
[ -x "$installer" ] && [ -d "$deploy" ] || { echo "build vistrel_installer in $build first" >&2; exit 1; }

scratch=$(mktemp -d "$build/install-speed.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"

now() { date +%s%N; }

install_once() { # $1 = target; prints nanoseconds
  local logdir start end
  logdir=$(mktemp -d "$scratch/log.XXXXXX")
  start=$(now)
  HOME=$scratch/home XDG_DATA_HOME=$scratch/home/data XDG_CONFIG_HOME=$scratch/home/config \
    "$installer" --elevated-worker "$1" "$logdir/install.log" >/dev/null
  end=$(now)
  rm -rf "$logdir"
  echo $((end - start))
}

check_once() { # prints nanoseconds
  local start end
  start=$(now)
  "$installer" --list >/dev/null
  end=$(now)
  echo $((end - start))
}

copy_once() { # $1 = target; prints nanoseconds
  local start end
  start=$(now)
  cp -r "$deploy" "$1"
  end=$(now)
  echo $((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

install_once "$scratch/warm-install" >/dev/null
copy_once "$scratch/warm-copy" >/dev/null
rm -rf "$scratch/warm-install" "$scratch/warm-copy"

install_times=() copy_times=() check_times=()
for ((i = 0; i < runs; i++)); do
  check_times+=("$(check_once)")
  install_times+=("$(install_once "$scratch/install")")
  rm -rf "$scratch/install"
  copy_times+=("$(copy_once "$scratch/copy")")
  rm -rf "$scratch/copy"
done

install_ns=$(printf '%s\n' "${install_times[@]}" | median)
copy_ns=$(printf '%s\n' "${copy_times[@]}" | median)
check_ns=$(printf '%s\n' "${check_times[@]}" | median)
payload_bytes=$(find "$deploy" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
files=$(find "$deploy" -type f | wc -l)
installer_bytes=$(stat -c %s "$installer")

awk -v i="$install_ns" -v c="$copy_ns" -v k="$check_ns" -v b="$installer_bytes" -v p="$payload_bytes" -v n="$files" -v s="$installer_bytes" -v r="$runs" 'BEGIN {
  printf "payload: %d files, %.1f MB\n", n, p / 1e6
  printf "install (vistrel_installer): %.3f s  (%.0f MB/s, median of %d)\n", i / 1e9, p / 1e6 / (i / 1e9), r
  printf "cp -r of the deployment folder: %.3f s  (%.0f MB/s, median of %d)\n", c / 1e9, p / 1e6 / (c / 1e9), r
  printf "of which the check of the installer file: %.3f s  (%.0f MB/s)\n", k / 1e9, b / 1e6 / (k / 1e9)
  printf "install / cp -r: %.2f; without the check: %.2f (aim: at most 1.5)\n", i / c, (i - k) / c
  printf "installer size: %.1f MB, deployment folder: %.1f MB, ratio %.3f\n", s / 1e6, p / 1e6, s / p
}'
