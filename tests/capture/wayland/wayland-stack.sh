#!/usr/bin/env bash
# A real headless Wayland desktop for the tests: sway (as an unprivileged user when started as
# root, since it refuses to run as root), a private session bus, pipewire, the wlroots portal
# backend and the real xdg-desktop-portal frontend, with a small Access backend beside them.
#   wayland-stack.sh DIR   starts it all, writes DIR/env when ready, and keeps running until its
#                          standard input closes or it is told to stop; then it stops everything
#                          it started, by PID.
set -uo pipefail
dir=${1:?usage: wayland-stack.sh DIR}
here=$(cd "$(dirname "$0")" && pwd)
pids=()
stop() {
    trap - TERM INT EXIT
    # Services the bus started on demand (document portal, permission store) are not our
    # children: ask the bus for their PIDs before it goes.
    if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
        for name in org.freedesktop.portal.Documents org.freedesktop.impl.portal.PermissionStore; do
            pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
                --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
                sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
            [ -n "$pid" ] && kill "$pid" 2>/dev/null
        done
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    mountpoint -q "$dir/run/doc" 2>/dev/null && fusermount3 -u "$dir/run/doc"
    exit 0
}
trap stop TERM INT EXIT
wait_for() { # seconds, command...
    local tries=$(($1 * 20)); shift
    for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
    echo "wayland-stack: gave up waiting for: $*" >&2
    return 1
}
portal_file() { # name, interface: a backend of ours on the bus as org.freedesktop.impl.portal.desktop.NAME
    printf '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.%s\nInterfaces=org.freedesktop.impl.portal.%s;\nUseIn=sway;\n' \
        "$1" "$2" >"$dir/portals/$1.portal"
}
has_name() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

mkdir -p "$dir/sway-run" "$dir/run" "$dir/portals" "$dir/bin" "$dir/home"
chmod 700 "$dir/sway-run" "$dir/run"
cat >"$dir/sway.conf" <<'CONF'
xwayland disable
swaynag_command -
output * bg #3366cc solid_color
output HEADLESS-1 resolution 1280x720 position 0 0
default_border none
CONF

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$dir/sway-run" "$dir/home"
    chmod 755 "$dir"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
"${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/sway-run" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
pids+=($!)
wait_for 10 test -S "$dir/sway-run/wayland-1" || exit 1
export WAYLAND_DISPLAY="$dir/sway-run/wayland-1"
SWAYSOCK=$(ls "$dir"/sway-run/sway-ipc.*.sock)
export SWAYSOCK XDG_RUNTIME_DIR="$dir/run" XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland

dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" --print-address=3 \
    3>"$dir/bus.addr" >"$dir/dbus.log" 2>&1 &
pids+=($!)
wait_for 5 test -s "$dir/bus.addr" || exit 1
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$dir/bus.addr")
export DBUS_SESSION_BUS_ADDRESS

# An unlocked keyring of this desktop's own. One the bus starts on demand would open the keyring
# file the outer test desktop wrote, locked, and the program's first read would wait for an
# unlock prompt that nobody answers.
mkdir -p "$dir/keyring-data"
echo -n ivoreld-test-keyring | XDG_DATA_HOME="$dir/keyring-data" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
pids+=($!)
wait_for 10 has_name org.freedesktop.secrets || exit 1

# The wlroots backend exits at start without pipewire.
pipewire >"$dir/pipewire.log" 2>&1 &
pids+=($!)
wait_for 5 test -S "$XDG_RUNTIME_DIR/pipewire-0" || exit 1

/usr/bin/python3 "$here/access_backend.py" >"$dir/access.log" 2>&1 &
pids+=($!)
wait_for 10 has_name org.freedesktop.impl.portal.desktop.ivoreldaccess || exit 1

cp "$here/slurp" "$dir/bin/slurp"
# Screen casts share the first output without asking: a chooser would wait for a user.
mkdir -p "$dir/config/xdg-desktop-portal-wlr"
cat >"$dir/config/xdg-desktop-portal-wlr/config" <<'XDPW'
[screencast]
chooser_type=none
output_name=HEADLESS-1
XDPW
PATH="$dir/bin:$PATH" XDG_CONFIG_HOME="$dir/config" /usr/libexec/xdg-desktop-portal-wlr -l INFO >"$dir/xdpw.log" 2>&1 &
echo $! >"$dir/xdpw.pid"
pids+=($!)
wait_for 10 has_name org.freedesktop.impl.portal.desktop.wlr || exit 1

cp /usr/share/xdg-desktop-portal/portals/wlr.portal "$dir/portals/"
# IVORELD_SCREENCAST_SOURCE (a PipeWire video source command) puts a stand-in screen sharing in
# place of the wlroots backend's, which needs DMA-BUF from a GPU that a headless compositor lacks.
if [ -n "${IVORELD_SCREENCAST_SOURCE:-}" ]; then
    # A session manager links the program's stream to the shared screen's node.
    wireplumber >"$dir/wireplumber.log" 2>&1 &
    pids+=($!)
    # shellcheck disable=SC2086
    /usr/bin/python3 "$here/screencast_backend.py" "$dir/screencast.pid" $IVORELD_SCREENCAST_SOURCE \
        >"$dir/screencast.log" 2>&1 &
    pids+=($!)
    wait_for 10 has_name org.freedesktop.impl.portal.desktop.ivoreldcast || exit 1
    sed -i 's/org.freedesktop.impl.portal.ScreenCast;//' "$dir/portals/wlr.portal"
    portal_file ivoreldcast ScreenCast
fi
portal_file ivoreldaccess Access
XDG_DESKTOP_PORTAL_DIR="$dir/portals" /usr/libexec/xdg-desktop-portal -r >"$dir/xdp.log" 2>&1 &
pids+=($!)
wait_for 10 has_name org.freedesktop.portal.Desktop || exit 1

cat >"$dir/env.tmp" <<ENV
WAYLAND_DISPLAY=$WAYLAND_DISPLAY
SWAYSOCK=$SWAYSOCK
XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR
XDG_CURRENT_DESKTOP=sway
XDG_SESSION_TYPE=wayland
DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
ENV
mv "$dir/env.tmp" "$dir/env"
# Until the test closes our standard input.
cat >/dev/null
