#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB) and checks it: lintian finds no errors, the desktop entry
# validates, and the program unpacked from it (dpkg -x into a temporary root) starts with Debian's
# libraries and reads its translations from the package's folder (the stock profiles are found the
# same way; tests/install checks that lookup on an installed tree).
# Usage: scripts/check-package.sh [build folder]   (default build-package, a release build of its own;
#        an existing build folder is packaged as it is configured, the program stripped)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir=${1:-build-package}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  # Debian's hardening flags, as a Debian build uses them (the release build chooses the optimisation).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DVISTREL_BUILD_TESTS=OFF -DVISTREL_BUILD_BENCHMARKS=OFF -DVISTREL_BUILD_INSTALLER=OFF
fi
cmake --build "$build_dir" -j "$(nproc)" --target vistrel
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
package=$build_dir/vistrel_${version}_${arch}.deb
rm -f "$package"
(cd "$build_dir" && cpack -G DEB)
test -f "$package"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "check-package: $*" >&2; exit 1; }

# Debian's libraries, none of our own: every library comes from a package dependency.
dpkg-deb -f "$package" Depends | tee "$work/depends"
for lib in libqt6widgets6 libavcodec libavformat qt6-qpa-plugins; do
  grep -q "$lib" "$work/depends" || fail "Depends does not name $lib"
done
dpkg-deb -c "$package" | awk '{print $6}' | tee "$work/contents" | grep -E '\.so(\.|$)' && fail "the package bundles libraries"

# Lintian: errors fail the check, warnings are shown.
lintian --tag-display-limit 0 "$package" | tee "$work/lintian" || true
if grep -q '^E:' "$work/lintian"; then
  fail "lintian reports errors"
fi

root=$work/root
dpkg -x "$package" "$root"
desktop-file-validate "$root/usr/share/applications/vistrel.desktop"
for dir in "$source_dir"/recorder/resources/icons/*/; do
  size=$(basename "$dir")
  test -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/vistrel.png" || fail "no ${size}x${size} icon"
done
for f in usr/share/man/man1/vistrel.1.gz usr/share/doc/vistrel/copyright usr/share/doc/vistrel/README.md \
    usr/share/vistrel/output-profiles/YouTube.conf usr/share/vistrel/translations/cadrolux_de.qm; do
  test -f "$root/$f" || fail "$f is missing"
done

# The unpacked program: its libraries from the system (none from the unpacked root), its version,
# and its German catalogue from the package's translation folder (an unknown option is reported in
# German only if the catalogue was found).
program=$root/usr/bin/vistrel
ldd "$program" > "$work/ldd"
if grep -q -e 'not found' -e "$root" "$work/ldd"; then
  cat "$work/ldd"
  fail "libraries missing, or loaded from the package root"
fi
env -u DISPLAY QT_QPA_PLATFORM=offscreen "$program" --version 2>&1 | tee "$work/version"
grep -q "^Vistrel $version\$" "$work/version" || fail "--version does not say $version"
status=0
env -u DISPLAY QT_QPA_PLATFORM=offscreen LANGUAGE= LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 \
  "$program" --no-such-option > "$work/german" 2>&1 || status=$?
cat "$work/german"
[ "$status" = 1 ] || fail "an unknown option ends with $status"
grep -q "Unbekannte Befehlszeilenoption" "$work/german" || fail "the German catalogue was not found"

echo "check-package: $package is fine"
