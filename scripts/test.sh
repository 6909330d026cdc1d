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
cmake -S . -B "$build_dir" -G Ninja "${cmake_args[@]}"
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" "${ctest_args[@]}" "$@"

# The Windows platform layer, cross-compiled into build-windows, and its tests under Wine
# (scripts/test-windows.sh).
if [ "$build_dir" = build ]; then
  bash ../scripts/test-windows.sh
fi

# The Debian package, in a release build of its own, and its checks (scripts/check-package.sh).
if [ "$build_dir" = build ]; then
  bash ../scripts/check-package.sh
fi
