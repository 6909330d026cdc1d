#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (the Windows platform layer's under
# Wine); then builds and checks the Debian package.
# Usage: scripts/test.sh [--sanitize | --tsan] [extra ctest arguments]
#   --sanitize  builds into build-sanitize with AddressSanitizer and UndefinedBehaviorSanitizer, runs all
#   --tsan      builds into build-tsan with ThreadSanitizer, only the tests labelled tsan (the pipeline's
#               threads), and runs those
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=()
targets=()
ctest_args=()
case "${1:-}" in
  --sanitize)
    shift
    build_dir=build-sanitize
    cmake_args+=(-DVISTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    ;;
  --tsan)
    shift
    build_dir=build-tsan
    # Debug keeps the assertions; the TSan option adds -O1.
    cmake_args+=(-DVISTREL_TSAN=ON -DCMAKE_BUILD_TYPE=Debug)
    targets+=(--target tsan_tests)
    ctest_args+=(-L tsan)
    ;;
esac

bash scripts/install-deps.sh

# The Windows programs' libraries take long to build the first time (and no time once cached): they are
# built meanwhile at idle priority, on what the Linux build and tests leave of the processors.
deps_pid=""
deps_output=""
if [ "$build_dir" = build ] && [ -z "${VISTREL_WINDOWS_DEPS:-}" ]; then
  deps_output=$(mktemp -d)
  setsid chrt --idle 0 bash scripts/build-windows-deps.sh >"$deps_output/folder" 2>"$deps_output/log" </dev/null &
  deps_pid=$!
fi
stop_deps() {
  if [ -n "$deps_pid" ] && kill -0 "$deps_pid" 2>/dev/null; then
    kill -- "-$deps_pid" 2>/dev/null || true
    wait "$deps_pid" 2>/dev/null || true
  fi
  [ -z "$deps_output" ] || rm -rf "$deps_output"
}
trap stop_deps EXIT

cmake -S . -B "$build_dir" -G Ninja "${cmake_args[@]}"
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" "${ctest_args[@]}" "$@"

# The Windows platform layer, cross-compiled into build-windows, and its tests under Wine
# (scripts/test-windows.sh).
if [ "$build_dir" = build ]; then
  if [ -n "$deps_pid" ]; then
    deps_status=0
    wait "$deps_pid" || deps_status=$?
    deps_pid=""
    cat "$deps_output/log" >&2
    [ "$deps_status" = 0 ] || exit "$deps_status"
    VISTREL_WINDOWS_DEPS=$(tail -n 1 "$deps_output/folder")
    export VISTREL_WINDOWS_DEPS
  fi
  bash ../scripts/test-windows.sh
fi

# The Debian package, in a release build of its own, and its checks (scripts/check-package.sh).
if [ "$build_dir" = build ]; then
  bash ../scripts/check-package.sh
fi
