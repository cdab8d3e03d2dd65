#!/usr/bin/env bash
# End-to-end capture timing against a running instance: the wall time from starting
# `ivoreld capture screen --action save` to the file being complete in the capture folder (files
# appear there only once fully written), median of N runs, on one X screen of each given size; and
# the resident instance's RSS and PSS (from /proc/PID/smaps_rollup) idle after start and after ten
# captures. The time includes the program's fixed 200 ms wait between hiding its windows and grabbing.
# Usage: bench/capture-save.sh [path/to/ivoreld] [runs] [WxH ...]   (default sizes 1920x1080 3840x2160)
#
# With --desktop, on a two-monitor desktop (1920×1080 and 1280×1024 side by side, so a strip under
# the smaller one is on no screen) with a busy photographic background and a tray, side by side with the peer
# program flameshot (a Debian package; installed for this comparison only), repetitions interleaved:
#   - `capture all-screens --action save` against `flameshot full -p DIR`, each until its file is
#     complete (the PNG's last chunk written), medians and their ratio;
#   - `capture all-screens --action upload` until the new link is pasteable (`xclip -o` returns it),
#     with the local S3 server of scripts/with-services as the storage;
#   - PSS of the resident instance after ten `capture all-screens --action copy`, against the peer's
#     daemon after ten `flameshot full -c`.
# Usage: bench/capture-save.sh --desktop [path/to/ivoreld] [runs]   (runs inside scripts/with-services)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--desktop" ]; then
    shift
    binary=$(realpath "${1:-build-release/ivoreld}")
    runs=${2:-11}
    if [ -z "${S3_GATE_PORT:-}" ]; then
        exec "$top/scripts/with-services" "$0" --desktop "$binary" "$runs"
    fi
    exec /usr/bin/python3 "$top/bench/desktop-vs-peer.py" "$binary" "$runs"
fi
binary=$(realpath "${1:-build-release/ivoreld}")
runs=${2:-15}
shift $(($# > 2 ? 2 : $#)) || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1920x1080 3840x2160)

measure() { # size
    local size=$1 home display xvfb primary
    home=$(mktemp -d /tmp/ivoreld-bench.XXXXXX)
    export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
    export XDG_RUNTIME_DIR="$home/run"
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Tarvona" && chmod 700 "$XDG_RUNTIME_DIR"
    export QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled:
    cat >"$XDG_CONFIG_HOME/Tarvona/Ivoreld.conf" <<EOF
[capture]
saveToDisk=true
copyImageToClipboard=false
uploadAfterCapture=false
showNotifications=false
saveDirectory=$home/captures
imageFormat=png
[onboarding]
done=true
[updates]
check=false
EOF
    exec 6>"$home/display"
    Xvfb -displayfd 6 -nolisten tcp -screen 0 "${size}x24" >/dev/null 2>&1 &
    xvfb=$!
    exec 6>&-
    for _ in $(seq 100); do [ -s "$home/display" ] && break; sleep 0.05; done
    export DISPLAY=":$(cat "$home/display")"
    "$binary" --background 2>/dev/null &
    primary=$!
    trap 'kill $primary $xvfb 2>/dev/null; wait $primary $xvfb 2>/dev/null; rm -rf "$home"' RETURN
    for _ in $(seq 200); do grep -q "Keychain read" "$XDG_DATA_HOME/Tarvona/Ivoreld/logs/ivoreld.log" 2>/dev/null && break; sleep 0.05; done
    sleep 1
    python3 - "$binary" "$primary" "$home/captures" "$runs" "$size" <<'EOF'
import os, statistics, subprocess, sys, time
binary, pid, folder, runs, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]

def memory():
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            parts = line.split()
            if parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1]) / 1024
    return values

def files():
    return set(os.listdir(folder)) if os.path.isdir(folder) else set()

idle = memory()
times = []
after = None
for run in range(max(runs, 10)):
    before = files()
    start = time.perf_counter()
    subprocess.run([binary, "capture", "screen", "--action", "save"], check=True)
    while not (files() - before):
        time.sleep(0.001)
    times.append((time.perf_counter() - start) * 1000)
    time.sleep(0.3)
    if run == 9:
        time.sleep(1)
        after = memory()
print(f"{size}: capture screen --action save to file on disk: median {statistics.median(times):.1f} ms "
      f"(min {min(times):.1f}, max {max(times):.1f}, {len(times)} runs)")
print(f"{size}: instance idle after start   RSS {idle['Rss']:.1f} MiB  PSS {idle['Pss']:.1f} MiB")
print(f"{size}: after ten captures         RSS {after['Rss']:.1f} MiB  PSS {after['Pss']:.1f} MiB")
if len(times) > 10:
    # A second reading tells steady caches from growth with every capture.
    time.sleep(1)
    final = memory()
    print(f"{size}: after {len(times)} captures          RSS {final['Rss']:.1f} MiB  PSS {final['Pss']:.1f} MiB")
EOF
}

for size in "${sizes[@]}"; do measure "$size"; done
