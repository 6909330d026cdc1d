# Dear ImGui for the Windows installer's window: the library with its Win32 and OpenGL 3 back-ends and
# the std::string helpers, static, headers laid out as Debian's libimgui-dev lays them out.
# (A recipe for scripts/build-windows-deps.sh, which sources it.)
# shellcheck shell=bash disable=SC2034,SC2154
packages=(libimgui-dev)

build_group() {
  step "Dear ImGui"
  local src objects=()
  src=$(source_dir imgui)
  mkdir -p "$work/imgui" "$prefix/lib" "$prefix/include/imgui/backends"
  # No gamepad: the installer is driven by mouse and keyboard (and XInput would be one more DLL).
  for file in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp misc/cpp/imgui_stdlib.cpp \
      backends/imgui_impl_win32.cpp backends/imgui_impl_opengl3.cpp; do
    objects+=("$work/imgui/$(basename "$file" .cpp).o")
    "$triple-g++-posix" -O2 -std=c++17 -DIMGUI_IMPL_WIN32_DISABLE_GAMEPAD -I"$src" -c "$src/$file" \
      -o "${objects[-1]}" >>"$log" 2>&1
  done
  "$triple-ar" rcs "$prefix/lib/libimgui.a" "${objects[@]}"
  cp "$src"/imgui.h "$src"/imconfig.h "$src"/imgui_internal.h "$src"/imstb_*.h "$src"/misc/cpp/imgui_stdlib.h \
    "$prefix/include/imgui/"
  cp "$src"/backends/imgui_impl_win32.h "$src"/backends/imgui_impl_opengl3.h "$src"/backends/imgui_impl_opengl3_loader.h \
    "$prefix/include/imgui/backends/"
}
