# FFmpeg with the encoders, muxers and protocols the output page offers (the "Other" lists show what is
# here), nothing it doesn't use, and the encoder libraries it wraps: x264 as a DLL of its own, libvpx
# (VP8), libtheora, libvorbis with libogg and LAME linked into FFmpeg's codec library.
# (A recipe for scripts/build-windows-deps.sh, which sources it.)
# shellcheck shell=bash disable=SC2034,SC2154
packages=(libx264-164 libogg0 libvorbis0a libmp3lame0 libtheora0 libvpx7 libavcodec59)

# An autotools library, static: configure's arguments follow the source package's name.
autotools_static() {
  local name=$1
  shift
  (cd "$(source_dir "$name")" && ./configure --host="$triple" --prefix="$prefix" --disable-shared --enable-static "$@" \
    && make -j"$jobs" && make install) >>"$log" 2>&1
}

build_group() {
  step "x264"
  (cd "$(source_dir x264)" && ./configure --host="$triple" --cross-prefix="$triple-" --prefix="$prefix" \
    --enable-shared --disable-cli --disable-opencl --disable-lavf --disable-swscale --disable-ffms \
    --disable-gpac --disable-lsmash && make -j"$jobs" && make install) >>"$log" 2>&1

  step "libogg"
  autotools_static libogg
  step "libvorbis"
  autotools_static libvorbis --disable-docs --disable-examples --disable-oggtest
  step "LAME"
  autotools_static lame --disable-frontend --disable-decoder --disable-gtktest
  # libtheora's documentation lists a file Debian's source leaves out: the library and its headers only.
  step "libtheora"
  (cd "$(source_dir libtheora)" && ./configure --host="$triple" --prefix="$prefix" --disable-shared --enable-static \
    --disable-examples --disable-oggtest --disable-vorbistest --disable-sdltest --disable-spec --disable-doc \
    && make -j"$jobs" -C lib && make -C lib install && make -C include install && make install-pkgconfigDATA) >>"$log" 2>&1
  # VP8 encoding only: the output page offers no VP9.
  step "libvpx"
  mkdir -p "$work/libvpx"
  (cd "$work/libvpx" && CROSS="$triple-" "$(source_dir libvpx)/configure" --target=x86_64-win64-gcc --prefix="$prefix" \
    --as=nasm --enable-static --disable-shared --disable-examples --disable-tools --disable-docs --disable-unit-tests \
    --disable-vp9 --disable-vp8-decoder && make -j"$jobs" && make install) >>"$log" 2>&1

  step "FFmpeg"
  mkdir -p "$work/ffmpeg"
  (cd "$work/ffmpeg" && "$(source_dir ffmpeg)/configure" --prefix="$prefix" --target-os=mingw32 --arch=x86_64 \
    --cross-prefix="$triple-" --pkg-config=pkg-config --pkg-config-flags=--static \
    --extra-cflags="-I$prefix/include" --extra-ldflags="-L$prefix/lib" \
    --enable-shared --disable-static --enable-gpl \
    --disable-programs --disable-doc --disable-avdevice --disable-avfilter --disable-postproc \
    --disable-everything --enable-libx264 --enable-libvpx --enable-libtheora --enable-libvorbis --enable-libmp3lame \
    --enable-encoder=libx264,libvpx_vp8,libtheora,libvorbis,libmp3lame,aac,pcm_s16le,flac,mpeg4,ffv1,png \
    --enable-muxer=matroska,webm,mp4,mov,ogg,flv,avi,mpegts,nut,wav \
    --enable-protocol=file,pipe,tcp,rtmp,udp \
    --enable-bsf=h264_mp4toannexb,aac_adtstoasc,extract_extradata,dump_extradata \
    && make -j"$jobs" && make install) >>"$log" 2>&1
  # The package files name their folder relative to themselves: the group is used from the folder that
  # holds all groups side by side.
  sed -i "s|$prefix|\${pcfiledir}/../..|g" "$prefix"/lib/pkgconfig/*.pc
}
