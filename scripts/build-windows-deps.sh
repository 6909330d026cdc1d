#!/usr/bin/env bash
# Builds the libraries the Windows program links (Qt, FFmpeg and the encoder libraries FFmpeg uses)
# with the mingw-w64 cross compilers, from Debian's source packages of the versions the Linux build
# uses, into a cache outside the checkout:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vistrel/windows-deps/<key>
# The key names those versions and this script's own hash: a changed recipe or a new Debian version
# builds anew, an unchanged one is reused (no network then). Prints the folder on its last line.
# Usage: scripts/build-windows-deps.sh [--print-key]
# (expects scripts/install-deps.sh to have run: compilers, nasm, Qt's host tools)
set -Eeuo pipefail
cd "$(dirname "$0")/.."
root=$PWD
script_hash=$(sha256sum "$0" cmake/mingw-w64-x86_64.cmake | sha256sum | cut -c1-12)

# The source package and version behind each binary package the Linux build uses.
source_of() {
  dpkg-query -W -f='${source:Package}=${source:Version}' "$1"
}
qt_source=$(source_of libqt6core6)
ffmpeg_source=$(source_of libavcodec59)
x264_source=$(source_of libx264-164)
sources=("$qt_source" "$ffmpeg_source" "$x264_source")

key=$(printf '%s\n' "${sources[@]}" | sed 's/[^A-Za-z0-9.+=-]/_/g' | tr '\n=' '_-')$script_hash
if [ "${1:-}" = --print-key ]; then
  echo "$key"
  exit 0
fi
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vistrel/windows-deps
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then
  echo "build-windows-deps: reusing $prefix" >&2
  echo "$prefix"
  exit 0
fi

triple=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/src" "$prefix"
log=$work/build.log
echo "build-windows-deps: building into $prefix (log: $log)" >&2

step_start=0
step() {
  local now
  now=$(date +%s)
  if [ "$step_start" != 0 ]; then
    echo "build-windows-deps: ... $(( now - step_start )) s" >&2
  fi
  step_start=$now
  [ $# -eq 0 ] || echo "build-windows-deps: $*" >&2
}
fail() {
  echo "build-windows-deps: failed; the last lines of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
trap fail ERR

# Debian's source packages through an apt configuration of our own: the system's package sources as
# deb-src entries, lists and downloads in the work folder. Nothing of the system's is changed.
step "fetching the sources: ${sources[*]}"
apt_conf=$work/apt/apt.conf
mkdir -p "$work/apt/sources.d"
for f in /etc/apt/sources.list.d/*.sources; do
  if [ -f "$f" ] && grep -q '^URIs:.*/debian' "$f"; then
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/apt/sources.d/$(basename "$f")"
  fi
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  if [ -f "$f" ]; then
    sed -n 's/^deb \(\(\[[^]]*\] \)\?[^ ]*\/debian[^ ]* .*\)/deb-src \1/p' "$f" >"$work/apt/sources.d/$(basename "$f" .list).list"
  fi
done
cat >"$apt_conf" <<END
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$work/apt/sources.d";
Dir::State::Lists "$work/apt/lists";
Dir::Cache "$work/apt";
Dir::Cache::archives "$work/apt/archives";
APT::Sandbox::User "root";
END
export APT_CONFIG=$apt_conf
apt-get update -qq >>"$log" 2>&1
(cd "$work/src" && apt-get source -qq "${sources[@]}" >>"$log" 2>&1)
source_dir() {
  find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1
}

jobs=$(nproc)
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
unset PKG_CONFIG_PATH

step "x264"
(cd "$(source_dir x264)" && ./configure --host=$triple --cross-prefix=$triple- --prefix="$prefix" \
  --enable-shared --disable-cli --disable-opencl --disable-lavf --disable-swscale --disable-ffms \
  --disable-gpac --disable-lsmash && make -j"$jobs" && make install) >>"$log" 2>&1

# FFmpeg: the libraries the program links, with the encoders, muxers and protocols the output page
# offers (the "Other" lists show what is here), nothing it doesn't use.
step "FFmpeg"
mkdir -p "$work/ffmpeg"
(cd "$work/ffmpeg" && "$(source_dir ffmpeg)/configure" --prefix="$prefix" --target-os=mingw32 --arch=x86_64 \
  --cross-prefix=$triple- --pkg-config=pkg-config --enable-shared --disable-static --enable-gpl \
  --disable-programs --disable-doc --disable-avdevice --disable-avfilter --disable-postproc \
  --disable-everything --enable-libx264 \
  --enable-encoder=libx264,aac,pcm_s16le,flac,mpeg4,ffv1,png \
  --enable-muxer=matroska,webm,mp4,mov,ogg,flv,avi,mpegts,nut,wav \
  --enable-protocol=file,pipe,tcp,rtmp,udp \
  --enable-bsf=h264_mp4toannexb,aac_adtstoasc,extract_extradata,dump_extradata \
  && make -j"$jobs" && make install) >>"$log" 2>&1

# Qt: Core, Gui and Widgets with the windows platform plug-in and the windowsvista style, release;
# the host tools (moc, rcc, uic) are Debian's of the same version. Debian's source leaves out the
# tablet (Wintab) header, whose licence forbids changes: no tablet events, which a recorder doesn't need.
step "Qt"
cmake -S "$(source_dir qt6-base)" -B "$work/qt" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
  -DFEATURE_xml=OFF -DFEATURE_testlib=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_androiddeployqt=OFF -DFEATURE_windeployqt=OFF >>"$log" 2>&1
cmake --build "$work/qt" -j"$jobs" >>"$log" 2>&1
cmake --install "$work/qt" >>"$log" 2>&1

step
printf '%s\n' "${sources[@]}" >"$prefix/.complete"
rm -rf "$work"
echo "build-windows-deps: done" >&2
echo "$prefix"
