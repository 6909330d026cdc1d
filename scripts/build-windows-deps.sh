#!/usr/bin/env bash
# Builds the libraries the Windows programs link (Qt, FFmpeg and the encoder libraries FFmpeg uses for the
# recorder; Dear ImGui for the installer) with the mingw-w64 cross compilers, from Debian's source
# packages of the versions the Linux build uses, into a cache outside the checkout:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vistrel/windows-deps/<key>
# The libraries come in groups, one recipe each (scripts/windows-deps/<group>.sh), cached on their own
# under groups/<group key>: a group's key names its source versions and the hash of its recipe, this
# script and the toolchain file, so a changed recipe rebuilds that group alone and an unchanged one is
# reused (no network then). <key> is the folder that holds every group; the last line printed names it.
# Usage: scripts/build-windows-deps.sh
# (expects scripts/install-deps.sh to have run: compilers, nasm, Qt's host tools)
set -Eeuo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# One group per recipe: a new recipe changes no other group's key.
groups=()
for recipe in "$root"/scripts/windows-deps/*.sh; do
  groups+=("$(basename "$recipe" .sh)")
done
common_hash_inputs=("$root/scripts/build-windows-deps.sh" "$root/cmake/mingw-w64-x86_64.cmake")

# The source package and version behind a binary package the Linux build uses.
source_of() {
  dpkg-query -W -f='${source:Package}=${source:Version}' "$1"
}
group_sources() {
  local packages
  # shellcheck disable=SC1090
  packages=$(source "$root/scripts/windows-deps/$1.sh" && printf '%s\n' "${packages[@]}")
  for package in $packages; do
    source_of "$package"
    echo
  done
}
group_key() {
  local hash
  # The files' contents alone: the same recipe gives the same key in every checkout.
  hash=$(cat "${common_hash_inputs[@]}" "$root/scripts/windows-deps/$1.sh" | sha256sum | cut -c1-12)
  echo "$1_$(group_sources "$1" | sed 's/[^A-Za-z0-9.+=-]/_/g' | tr '\n=' '_-')$hash"
}

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vistrel/windows-deps
group_keys=()
for group in "${groups[@]}"; do
  group_keys+=("$(group_key "$group")")
done
prefix=$cache/$(printf '%s\n' "${group_keys[@]}" | sha256sum | cut -c1-16)
if [ -f "$prefix/.complete" ]; then
  echo "build-windows-deps: reusing $prefix" >&2
  echo "$prefix"
  exit 0
fi

triple=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)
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

# Debian's source packages through an apt configuration of our own: the system's package sources as
# deb-src entries, lists and downloads in the work folder. Nothing of the system's is changed.
fetch_sources() {
  local apt_dir=$work/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.d" "$work/src"
  for f in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$f" ] && grep -q '^URIs:.*/debian' "$f"; then
      sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.d/$(basename "$f")"
    fi
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$f" ]; then
      sed -n 's/^deb \(\(\[[^]]*\] \)\?[^ ]*\/debian[^ ]* .*\)/deb-src \1/p' "$f" >"$apt_dir/sources.d/$(basename "$f" .list).list"
    fi
  done
  cat >"$apt_dir/apt.conf" <<END
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$apt_dir/sources.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir";
Dir::Cache::archives "$apt_dir/archives";
APT::Sandbox::User "root";
END
  APT_CONFIG=$apt_dir/apt.conf apt-get update -qq
  (cd "$work/src" && APT_CONFIG=$apt_dir/apt.conf apt-get source -qq "$@")
}
# The unpacked source of a source package, for the recipes.
source_dir() {
  find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1
}

for i in "${!groups[@]}"; do
  group=${groups[$i]}
  group_prefix=$cache/groups/${group_keys[$i]}
  [ -f "$group_prefix/.complete" ] && continue
  work=$cache/work-${group_keys[$i]}
  log=$work/build.log
  rm -rf "$work" "$group_prefix"
  mkdir -p "$work" "$group_prefix"
  echo "build-windows-deps: building $group into $group_prefix (log: $log)" >&2
  mapfile -t sources < <(group_sources "$group")
  (
    trap 'echo "build-windows-deps: failed; the last lines of $log:" >&2; tail -n 40 "$log" >&2; exit 1' ERR
    step "fetching the sources: ${sources[*]}"
    fetch_sources "${sources[@]}" >>"$log" 2>&1
    prefix=$group_prefix
    export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
    unset PKG_CONFIG_PATH
    # shellcheck disable=SC1090
    source "$root/scripts/windows-deps/$group.sh"
    build_group
    step
  )
  printf '%s\n' "${sources[@]}" >"$group_prefix/.complete"
  rm -rf "$work"
done

# The groups side by side in one folder (hard links: no second copy on disk).
rm -rf "$prefix"
mkdir -p "$prefix"
for key in "${group_keys[@]}"; do
  cp -al "$cache/groups/$key/." "$prefix/"
done
printf '%s\n' "${group_keys[@]}" >"$prefix/.complete"
echo "build-windows-deps: done" >&2
echo "$prefix"
