#!/usr/bin/env bash
# Makes the recorder's deployment folder: everything an installation holds, laid out as installed.
#
#   deploy.sh PROGRAM BUILD_DIR ICON EXCLUDE_LIST QT_PLUGIN_DIR QT_TRANSLATIONS_DIR OUT_DIR
#
# OUT_DIR/vistrel          the program, its run path changed to $ORIGIN/lib
# OUT_DIR/lib/             every shared library it needs that EXCLUDE_LIST does not name
# OUT_DIR/plugins/         the Qt plug-ins below, with qt.conf pointing Qt at them
# OUT_DIR/output-profiles/ OUT_DIR/translations/ OUT_DIR/README.md (from BUILD_DIR), OUT_DIR/vistrel.png (ICON)
# OUT_DIR/translations/qt*_LANG.qm  Qt's own catalogues for each language the program has
#
# Dependencies are followed from each file's own NEEDED entries and resolved the way the dynamic
# loader resolves them for that file (ldd); following stops at every excluded name. The folder is
# built beside OUT_DIR and moved into place, so a failed run leaves no half folder behind.
set -euo pipefail

if [ $# -ne 7 ]; then
  echo "usage: $0 PROGRAM BUILD_DIR ICON EXCLUDE_LIST QT_PLUGIN_DIR QT_TRANSLATIONS_DIR OUT_DIR" >&2
  exit 2
fi
program=$1 build_dir=$2 icon=$3 exclude_list=$4 qt_plugins=$5 qt_translations=$6 out=$7

# The Qt plug-ins the recorder loads: the X11 platform (and the offscreen one for runs without a
# display), the GTK and portal platform themes (native dialogs and look), input methods (compose
# key, IBus), the GL integrations the X11 platform probes, and the image formats Qt offers besides PNG.
plugins=(
  platforms/libqxcb.so
  platforms/libqoffscreen.so
  platformthemes/libqgtk3.so
  platformthemes/libqxdgdesktopportal.so
  platforminputcontexts/libcomposeplatforminputcontextplugin.so
  platforminputcontexts/libibusplatforminputcontextplugin.so
  xcbglintegrations/libqxcb-glx-integration.so
  xcbglintegrations/libqxcb-egl-integration.so
  imageformats/libqgif.so
  imageformats/libqico.so
  imageformats/libqjpeg.so
)

command -v patchelf >/dev/null || { echo "deploy: patchelf is missing (scripts/install-deps.sh)" >&2; exit 1; }

patterns=()
while IFS= read -r line; do
  line=${line%%#*}
  line=${line//[[:space:]]/}
  [ -n "$line" ] && patterns+=("$line")
done < "$exclude_list"

is_excluded() {
  local p
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    [[ $1 == $p ]] && return 0
  done
  return 1
}

stage="$out.new"
rm -rf "$stage"
mkdir -p "$stage/lib" "$stage/plugins"

declare -A bundled=()   # soname -> source path
queue=()                # source files whose NEEDED entries are still to follow

add_dependencies_of() {
  local object=$1 name path
  declare -A where=()
  # ldd prints "name => path (address)" for every library the loader finds for this object.
  while read -r name _ path _; do
    [ -n "${path:-}" ] && where[$name]=$path
  done < <(ldd "$object" | grep '=>' || true)
  while read -r name; do
    is_excluded "$name" && continue
    [ -n "${bundled[$name]:-}" ] && continue
    path=${where[$name]:-}
    if [ -z "$path" ] || [ "$path" = "not" ]; then
      echo "deploy: $object needs $name, which the dynamic loader does not find" >&2
      exit 1
    fi
    bundled[$name]=$path
    queue+=("$path")
  done < <(readelf -d "$object" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
}

install -m 0755 "$program" "$stage/vistrel"
patchelf --set-rpath '$ORIGIN/lib' "$stage/vistrel"
queue+=("$program")

for p in "${plugins[@]}"; do
  if [ ! -f "$qt_plugins/$p" ]; then
    echo "deploy: Qt plug-in $qt_plugins/$p is missing (scripts/install-deps.sh)" >&2
    exit 1
  fi
  mkdir -p "$stage/plugins/$(dirname "$p")"
  install -m 0644 "$qt_plugins/$p" "$stage/plugins/$p"
  patchelf --set-rpath '$ORIGIN/../../lib' "$stage/plugins/$p"
  queue+=("$qt_plugins/$p")
done

while [ ${#queue[@]} -gt 0 ]; do
  object=${queue[0]}
  queue=("${queue[@]:1}")
  add_dependencies_of "$object"
done

for name in "${!bundled[@]}"; do
  # The file itself under its soname (the loader asks for that name), not the symbolic link.
  install -m 0644 "$(readlink -f "${bundled[$name]}")" "$stage/lib/$name"
  patchelf --set-rpath '$ORIGIN' "$stage/lib/$name"
done

# Qt reads qt.conf beside the program; paths in it are relative to the program's folder.
cat > "$stage/qt.conf" <<'EOF'
[Paths]
Prefix = .
Libraries = lib
Plugins = plugins
Translations = translations
EOF
chmod 0644 "$stage/qt.conf"

mkdir -p "$stage/output-profiles" "$stage/translations"
for f in "$build_dir"/output-profiles/*.conf; do
  install -m 0644 "$f" "$stage/output-profiles/"
done
for f in "$build_dir"/translations/*.qm; do
  [ -e "$f" ] && install -m 0644 "$f" "$stage/translations/"
done
# Qt's catalogue for each language the program speaks (its standard dialogs and buttons; qt.conf
# makes Qt look for it here): the qt_ file names the module catalogues it loads, and they all come.
for f in "$stage"/translations/cadrolux_*.qm; do
  [ -e "$f" ] || continue
  lang=$(basename "$f" .qm)
  lang=${lang#cadrolux_}
  meta=$qt_translations/qt_$lang.qm
  [ -f "$meta" ] || continue
  install -m 0644 "$meta" "$stage/translations/"
  for module in $(strings -e b "$meta" | grep -xE "qt[a-z]+_$lang" || true); do
    if [ ! -f "$qt_translations/$module.qm" ]; then
      echo "deploy: $meta loads $module.qm, which is missing (scripts/install-deps.sh)" >&2
      exit 1
    fi
    install -m 0644 "$qt_translations/$module.qm" "$stage/translations/"
  done
done
install -m 0644 "$build_dir/README.md" "$stage/README.md"
install -m 0644 "$icon" "$stage/vistrel.png"

rm -rf "$out"
mv "$stage" "$out"
echo "deploy: $(find "$out" -type f | wc -l) files, $(du -sh "$out" | cut -f1) in $out"
