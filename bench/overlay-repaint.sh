#!/usr/bin/env bash
# Repainted area per pointer move on a 3840×2160 capture overlay (bench_CaptureOverlay), on an X
# server of its own with a window manager.
# Usage: bench/overlay-repaint.sh build-rel/bench/bench_CaptureOverlay
set -euo pipefail
bench=$(realpath "$1")
run=$(mktemp -d /tmp/ivoreld-repaint.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$run"
}
trap cleanup EXIT
exec 5>"$run/display"
Xvfb -displayfd 5 -noreset -nolisten tcp -screen 0 3840x2160x24 >/dev/null 2>&1 &
pids+=($!)
exec 5>&-
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$run/display")" QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled:
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
"$bench"
