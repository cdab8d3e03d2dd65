#!/usr/bin/env bash
# Grabbing a 3840×2160 X screen through the program against `xwd -root -silent` on the same
# server, then the peak memory of one grab of two 3840×2160 monitors.
# Usage: bench/grab-vs-xwd.sh BUILD_DIR   (needs Xvfb, xrandr and xwd from x11-apps)
set -euo pipefail
build=${1:?usage: bench/grab-vs-xwd.sh BUILD_DIR}
binary="$build/bench/bench_QtScreenGrabber"
run=$(mktemp -d /tmp/ivoreld-grab-bench.XXXXXX)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$run"
}
trap cleanup EXIT
unset WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=disabled:

start_x() { # width height
    [ -n "$xvfb" ] && { kill "$xvfb"; wait "$xvfb" 2>/dev/null || true; }
    rm -f "$run/display"
    exec 5>"$run/display"
    Xvfb -displayfd 5 -noreset -nolisten tcp -screen 0 "$1x$2x24" +extension RANDR >"$run/xvfb.log" 2>&1 &
    xvfb=$!
    exec 5>&-
    for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$run/display")"
    xsetroot -solid '#336699'
}

echo "== one 3840x2160 screen: grab through the program against xwd"
start_x 3840 2160
"$binary" --benchmark_filter='qtScreenGrabberGrab|xwdRoot' --benchmark_repetitions=10 \
    --benchmark_report_aggregates_only=true --benchmark_out="$run/grab.json" --benchmark_out_format=json
/usr/bin/python3 - "$run/grab.json" <<'PY'
import json, sys
rows = {b["run_name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
grab, xwd = rows["qtScreenGrabberGrab"], rows["xwdRoot"]
print(f"median grab {grab:.1f} ms, xwd {xwd:.1f} ms, ratio grab/xwd {grab / xwd:.2f}")
PY

echo "== two 3840x2160 monitors: peak memory of one grab"
start_x 7680 2160
xrandr --setmonitor LEFT 3840/1016x2160/571+0+0 screen >/dev/null
xrandr --setmonitor RIGHT 3840/1016x2160/571+3840+0 none >/dev/null
"$binary" --benchmark_filter='grabPeakMemory'
