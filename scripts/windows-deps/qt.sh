# Qt: Core, Gui and Widgets with the windows platform plug-in and the windowsvista style, release;
# the host tools (moc, rcc, uic) are Debian's of the same version. Debian's source leaves out the
# tablet (Wintab) header, whose licence forbids changes: no tablet events, which a recorder doesn't need.
# Left out because nothing here uses them and each costs build time: the Direct2D platform plug-in (a
# second build of the windows one; Direct2D itself stays, the DirectWrite font database needs it), PDF
# writing and Markdown text.
# (A recipe for scripts/build-windows-deps.sh, which sources it.)
# shellcheck shell=bash disable=SC2034,SC2154
packages=(libqt6core6)

build_group() {
  step "Qt"
  cmake -S "$(source_dir qt6-base)" -B "$work/qt" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_xml=OFF -DFEATURE_testlib=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_androiddeployqt=OFF -DFEATURE_windeployqt=OFF \
    -DFEATURE_direct2d1_1=OFF -DFEATURE_pdf=OFF -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF >>"$log" 2>&1
  cmake --build "$work/qt" -j"$jobs" >>"$log" 2>&1
  cmake --install "$work/qt" >>"$log" 2>&1
}
