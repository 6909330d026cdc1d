#!/usr/bin/env bash
# Checks the Windows deployment folder as a user's machine would see it, independently of the build
# step that made it: every DLL that the program, a plug-in or a DLL in the folder imports is in the
# folder or is one of Windows' own (those Wine provides), every DLL in the folder is imported by
# something (nothing else is shipped), and the files the program reads at run time are there.
# Usage: scripts/check-windows-deploy.sh [deployment folder]   (default build-windows/deploy)
set -euo pipefail
cd "$(dirname "$0")/.."
deploy=${1:-build-windows/deploy}
objdump=x86_64-w64-mingw32-objdump
system_dlls=$( (ls /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows 2>/dev/null || true) | tr 'A-Z' 'a-z' | sort -u)
[ -n "$system_dlls" ] || { echo "check-windows-deploy: Wine's DLLs (the list of Windows' own) are not installed" >&2; exit 1; }
lower() { tr 'A-Z' 'a-z'; }

status=0
fail() {
  echo "check-windows-deploy: $*" >&2
  status=1
}

[ -d "$deploy" ] || { echo "check-windows-deploy: no folder $deploy" >&2; exit 1; }
for file in vistrel.exe qt.conf README.md platforms/qwindows.dll styles/qwindowsvistastyle.dll \
  translations/cadrolux_de.qm translations/qtbase_de.qm; do
  [ -f "$deploy/$file" ] || fail "$file is missing"
done
ls "$deploy"/output-profiles/*.conf >/dev/null 2>&1 || fail "no stock profiles in output-profiles"

shipped=$(cd "$deploy" && ls -- *.dll 2>/dev/null | lower | sort -u)
imported=""
while IFS= read -r binary; do
  while IFS= read -r name; do
    key=$(printf '%s' "$name" | lower)
    imported+="$key"$'\n'
    # API sets (api-ms-win-*) are names the loader maps to system DLLs, on Windows as under Wine.
    if [[ $key != api-ms-win-* ]] && ! grep -qxF "$key" <<<"$shipped" && ! grep -qxF "$key" <<<"$system_dlls"; then
      fail "${binary#"$deploy"/} imports $name, which is neither in the folder nor one of Windows' own DLLs"
    fi
  done < <("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
done < <(find "$deploy" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)

while IFS= read -r dll; do
  [ -n "$dll" ] || continue
  grep -qxF "$dll" <<<"$imported" || fail "$dll is in the folder but nothing imports it"
done <<<"$shipped"

if [ "$status" = 0 ]; then
  echo "check-windows-deploy: $deploy: $(wc -w <<<"$shipped") DLLs, each imported, every import satisfied"
fi
exit "$status"
