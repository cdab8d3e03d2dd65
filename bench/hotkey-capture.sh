#!/usr/bin/env bash
# What a global hotkey costs on the way to a capture: against one running instance on an X
# screen, the wall time from a key press (`xdotool key shift+Print`, bound to the screen capture
# with the save action) to the file being complete in the capture folder (files appear there only
# once fully written), and the same capture started from the command line
# (`ivoreld capture screen --action save`), alternating, N runs each; medians of both. Both
# include the program's fixed 200 ms wait between hiding its windows and grabbing, and the start
# of the process that triggers the capture (xdotool, or the second ivoreld that forwards it).
# Usage: bench/hotkey-capture.sh [path/to/ivoreld] [runs] [WxH]   (default 1920x1080)
set -euo pipefail
binary=$(realpath "${1:-build-rel/ivoreld}")
runs=${2:-20}
size=${3:-1920x1080}
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }

home=$(mktemp -d /tmp/ivoreld-bench.XXXXXX)
export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Tarvona" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY
cat >"$XDG_CONFIG_HOME/Tarvona/Ivoreld.conf" <<CONF
[capture]
saveToDisk=false
copyImageToClipboard=false
uploadAfterCapture=false
showNotifications=false
saveDirectory=$home/captures
imageFormat=png
[hotkeys]
screen=Shift+Print
[hotkeyActions]
screen=save
[onboarding]
done=true
[updates]
check=false
CONF

exec 6>"$home/display"
Xvfb -displayfd 6 -noreset -nolisten tcp -screen 0 "${size}x24" >/dev/null 2>&1 &
xvfb=$!
exec 6>&-
primary=
cleanup() {
    [ -n "$primary" ] && kill "$primary" 2>/dev/null
    kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$home/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$home/display")"
"$binary" --background 2>/dev/null &
primary=$!
log="$XDG_DATA_HOME/Tarvona/Ivoreld/logs/ivoreld.log"
for _ in $(seq 200); do grep -q "Hotkeys through XGrabKey" "$log" 2>/dev/null && break; sleep 0.05; done
grep -q "screen: Shift+Print works" "$log" || { echo "the hotkey was not bound:" >&2; grep Hotkey "$log" >&2; exit 1; }
sleep 1

/usr/bin/python3 - "$binary" "$home/captures" "$runs" "$size" <<'PY'
import os, statistics, subprocess, sys, time
binary, folder, runs, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
ways = {
    "hotkey (xdotool key shift+Print)": ["xdotool", "key", "shift+Print"],
    "command line (ivoreld capture screen --action save)": [binary, "capture", "screen", "--action", "save"],
}

def files():
    return set(os.listdir(folder)) if os.path.isdir(folder) else set()

times = {name: [] for name in ways}
for run in range(runs + 2):
    for name, command in ways.items():
        before = files()
        start = time.perf_counter()
        subprocess.run(command, check=True)
        deadline = start + 10
        while not (files() - before):
            if time.perf_counter() > deadline:
                sys.exit(f"no capture appeared for {name}")
            time.sleep(0.0005)
        elapsed = (time.perf_counter() - start) * 1000
        if run >= 2:  # the first two warm caches
            times[name].append(elapsed)
        time.sleep(0.3)
medians = {name: statistics.median(values) for name, values in times.items()}
for name, values in times.items():
    print(f"{size}: {name} to the file on disk: median {medians[name]:.1f} ms "
          f"(min {min(values):.1f}, max {max(values):.1f}, {len(values)} runs)")
hotkey, cli = medians.values()
print(f"{size}: the hotkey path adds {hotkey - cli:+.1f} ms to the command line's")
PY
