#!/usr/bin/env bash
# Runs a command inside a private headless Wayland session and stops the session afterwards:
# a D-Bus session bus, PipeWire with WirePlumber and its PulseAudio server, a headless sway with one
# virtual output, and the desktop portal with its wlroots back-end set to share that output without
# asking. Nothing is shared with a session that may be running already: every socket and setting lives
# in a fresh folder. The command's exit status is the script's.
# Usage: scripts/wayland-session.sh [--size WxH] [--tone HZ] CMD [ARG...]
#   --tone plays a sine of HZ into the default output for the whole session (what "System audio"
#   records).
#   The command sees WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, PULSE_SERVER,
#   XDG_SESSION_TYPE=wayland, VISTREL_WAYLAND_OUTPUT (the output's name, for swaymsg) and
#   VISTREL_WAYLAND_SESSION_PIDS (the session's processes). Without a command it runs an interactive shell.
#   With VISTREL_WAYLAND_SESSION_LOG set, the session's own log is copied there when the command fails.
set -euo pipefail

size=1280x720
tone=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --tone) tone=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || set -- "${SHELL:-bash}"

for tool in dbus-daemon pipewire wireplumber pipewire-pulse sway swaymsg /usr/libexec/xdg-desktop-portal \
            /usr/libexec/xdg-desktop-portal-wlr /usr/libexec/xdg-permission-store; do
  command -v "$tool" >/dev/null || { echo "wayland-session: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

session=$(mktemp -d "${TMPDIR:-/tmp}/vistrel-wayland.XXXXXX")
chmod 700 "$session"
mkdir -p "$session/runtime" "$session/config/xdg-desktop-portal-wlr" "$session/data" "$session/state"
chmod 700 "$session/runtime"
log=$session/session.log
pids=()

stop_session() {
  local status=$?
  # Newest first: the portal before the compositor it reads, the bus last.
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    kill "${pids[$i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "$status" != 0 ] && [ -n "${VISTREL_WAYLAND_SESSION_LOG:-}" ]; then
    cp "$log" "$VISTREL_WAYLAND_SESSION_LOG" 2>/dev/null || true
  fi
  rm -rf "$session"
  exit "$status"
}
trap stop_session EXIT
trap 'exit 130' INT TERM HUP

fail() {
  echo "wayland-session: $*; the session's log:" >&2
  tail -n 30 "$log" >&2
  exit 2
}
# Waits up to 10 s for a socket (or any file) to appear.
wait_for() {
  for _ in $(seq 100); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  fail "$2 did not start"
}

export XDG_RUNTIME_DIR=$session/runtime
export XDG_CONFIG_HOME=$session/config
export XDG_DATA_HOME=$session/data
export XDG_STATE_HOME=$session/state
export XDG_SESSION_TYPE=wayland
export XDG_CURRENT_DESKTOP=sway
unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER DBUS_SESSION_BUS_ADDRESS SWAYSOCK

# The bus: the portal and the permission store (which keeps what the user allowed) are started on it.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
# No service folders: what the session needs is started here (and stopped by PID), nothing behind its back.
cat >"$session/bus.conf" <<END
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$DBUS_SESSION_BUS_ADDRESS</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
END
dbus-daemon --config-file="$session/bus.conf" --nofork --nopidfile >>"$log" 2>&1 &
pids+=($!)
wait_for "$XDG_RUNTIME_DIR/bus" "the D-Bus session bus"

# Sound and screen streams.
pipewire >>"$log" 2>&1 &
pids+=($!)
wait_for "$XDG_RUNTIME_DIR/pipewire-0" "PipeWire"
wireplumber >>"$log" 2>&1 &
pids+=($!)
pipewire-pulse >>"$log" 2>&1 &
pids+=($!)
wait_for "$XDG_RUNTIME_DIR/pulse/native" "PipeWire's PulseAudio server"
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
# WirePlumber makes the output (a null sink here) a moment after the server is up.
for _ in $(seq 100); do
  [ -n "$(pactl list short sinks 2>/dev/null)" ] && break
  sleep 0.1
done
[ -n "$(pactl list short sinks 2>/dev/null)" ] || fail "PipeWire has no output"
if [ -n "$tone" ]; then
  # The player is what is stopped; the generator then ends on its broken pipe.
  ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=$tone:sample_rate=48000" -ac 2 -f s16le - 2>>"$log" |
    pacat --rate=48000 --channels=2 --format=s16le --latency-msec=100 >>"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && break
    sleep 0.1
  done
  [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] || fail "the tone does not play"
fi

# The compositor: headless, drawn in memory (no GPU), no input devices, one output of the given size.
# sway refuses to run as root: then it runs as nobody, in a folder of its own that the session's
# clients (root) reach by absolute socket paths.
output=HEADLESS-1
compositor_dir=$session/compositor
mkdir -p "$compositor_dir/runtime"
chmod 700 "$compositor_dir/runtime"
cat >"$compositor_dir/config" <<END
output $output mode $size position 0 0 bg #000000 solid_color
default_border none
default_floating_border none
focus_follows_mouse no
for_window [title="^vistrel-test-fullscreen"] fullscreen enable
END
as_compositor=()
if [ "$(id -u)" = 0 ]; then
  chmod 711 "$session"
  chown -R 65534:65534 "$compositor_dir"
  as_compositor=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
XDG_RUNTIME_DIR=$compositor_dir/runtime HOME=$compositor_dir WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 "${as_compositor[@]}" sway --config "$compositor_dir/config" >>"$log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  socket=$(find "$compositor_dir/runtime" -maxdepth 1 -name 'wayland-*' ! -name '*.lock' | head -n 1)
  [ -n "$socket" ] && break
  sleep 0.1
done
[ -n "${socket:-}" ] || fail "sway did not start"
export WAYLAND_DISPLAY=$socket
for _ in $(seq 100); do
  SWAYSOCK=$(find "$compositor_dir/runtime" -maxdepth 1 -name 'sway-ipc.*.sock' | head -n 1)
  export SWAYSOCK
  [ -n "$SWAYSOCK" ] && swaymsg -t get_outputs >/dev/null 2>&1 && break
  sleep 0.1
done
swaymsg -t get_outputs 2>/dev/null | grep -q "\"$output\"" || fail "sway has no output $output"
export VISTREL_WAYLAND_OUTPUT=$output

# The portal: the wlroots back-end shares the one output without a chooser, as a user's choice would.
cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<END
[screencast]
output_name=$output
chooser_type=none
END
# The back-end needs a shim to cast from a compositor without a GPU (see its source).
cc -shared -fPIC -O2 -o "$session/shm-only-screencopy.so" "$(dirname "$0")/wayland-session/shm-only-screencopy.c" -ldl >>"$log" 2>&1 ||
  fail "the portal back-end's shim does not build"
LD_PRELOAD=$session/shm-only-screencopy.so /usr/libexec/xdg-desktop-portal-wlr --replace --loglevel INFO --config "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" >>"$log" 2>&1 &
pids+=($!)
/usr/libexec/xdg-permission-store --replace >>"$log" 2>&1 &
pids+=($!)
/usr/libexec/xdg-desktop-portal --replace -v >>"$log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
       org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.ScreenCast string:version >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.1
done
[ -n "${ready:-}" ] || fail "the desktop portal offers no screen casting"

export VISTREL_WAYLAND_SESSION_PIDS="${pids[*]}"
status=0
"$@" || status=$?
exit "$status"
