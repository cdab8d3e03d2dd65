#!/usr/bin/env bash
# Whole-program recording figures on a private X server of the given size, the program held to two
# cores (taskset) while moving content plays on the others:
#   - `ivoreld record screen --format mp4` for SECONDS: frames delivered per second, frames dropped,
#     CPU used by the program (cores, from /proc/PID/stat), its peak resident memory while recording
#     (VmRSS sampled every 100 ms, and VmHWM), and the time from `ivoreld record stop` to the file
#     complete (the program's own log line, and as seen from outside);
#   - with --gif, a 10 s 800×600 GIF against FFmpeg's own two-pass palette command on the same
#     frames: while the program records the GIF, ffmpeg's x11grab keeps the same screen losslessly,
#     and `ffmpeg -vf palettegen` then `-lavfi paletteuse` make its GIF.
# The moving content is an FFmpeg test pattern (testsrc2) played full screen with ffplay.
#   - with --wayland, the same MP4 figures on the tests' headless Wayland desktop
#     (tests/capture/wayland/wayland-stack.sh): the screen comes through the real portal and PipeWire
#     from the tests' stand-in shared screen (ScreenCastSource beside the program, "moving": bars
#     that move over the whole screen every frame), on the other cores.
# Usage: bench/record-screen.sh [path/to/ivoreld] [seconds] [WxH] [--gif|--wayland]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-build-release/ivoreld}")
seconds=${2:-30}
size=${3:-1920x1080}
gif=${4:-}

work=$(mktemp -d /tmp/ivoreld-record-bench.XXXXXX)
pids=()
cleanup() {
    [ "$BASHPID" = "$$" ] || return 0
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Tarvona" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$work/out"
chmod 700 "$XDG_RUNTIME_DIR"

start_display() { # size → sets DISPLAY
    exec 5>"$work/display"
    Xvfb -displayfd 5 -noreset -nolisten tcp -screen 0 "${1}x24" >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    exec 5>&-
    for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$work/display")"
    openbox --sm-disable >/dev/null 2>&1 &
    pids+=($!)
    sleep 0.5
}

play_pattern() { # size
    ffmpeg -v error -f lavfi -i "testsrc2=size=$1:rate=30" -t 20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
        "$work/pattern.mp4"
    taskset -c 2-7 ffplay -v error -an -noborder -fs -loop 0 "$work/pattern.mp4" >/dev/null 2>&1 &
    pids+=($!)
    sleep 2
}

write_settings() {
    cat >"$XDG_CONFIG_HOME/Tarvona/Ivoreld.conf" <<EOF
schemaVersion=1
[capture]
saveDirectory=$work/out
saveToDisk=true
uploadAfterCapture=false
showNotifications=false
keyHintSeen=true
[onboarding]
done=true
[updates]
check=false
EOF
}

log="$XDG_DATA_HOME/Tarvona/Ivoreld/logs/ivoreld.log"
wait_for_log() { # text, seconds
    for _ in $(seq $(($2 * 20))); do grep -q "$1" "$log" 2>/dev/null && return 0; sleep 0.05; done
    echo "gave up waiting for '$1' in the log" >&2
    return 1
}

start_program() {
    taskset -c 0,1 "$binary" --background >/dev/null 2>&1 &
    pids+=($!)
    wait_for_log "Keychain read" 20
    # The resident instance names its process id in the log's first line.
    app=$(sed -nE 's/.*started \(pid ([0-9]+)\).*/\1/p' "$log" | head -1)
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

start_wayland() { # size → the desktop's environment, with the program on its platform
    local source
    source=$(dirname "$binary")/tests/record/ScreenCastSource
    [ -x "$source" ] || { echo "no $source: build the ScreenCastSource target" >&2; exit 1; }
    # The compositor may run as another user (it refuses root), who has to reach its folder.
    chmod 755 "$work"
    mkfifo "$work/stack-input"
    IVORELD_SCREENCAST_SOURCE="taskset -c 2-7 $source $1 BGRx moving" \
        bash "$top/tests/capture/wayland/wayland-stack.sh" "$work/wayland" <"$work/stack-input" >"$work/stack.log" 2>&1 &
    pids+=($!)
    # Held open until the end: the desktop stops when its input closes.
    exec 6>"$work/stack-input"
    for _ in $(seq 200); do [ -s "$work/wayland/env" ] && break; sleep 0.1; done
    [ -s "$work/wayland/env" ] || { cat "$work/stack.log" "$work"/wayland/*.log >&2; exit 1; }
    set -a
    # shellcheck disable=SC1091
    . "$work/wayland/env"
    set +a
    export QT_QPA_PLATFORM=wayland
}

if [ "$gif" = "--wayland" ]; then
    start_wayland "$size"
else
    start_display "$size"
    play_pattern "$size"
fi
write_settings
start_program

if [ "$gif" != "--gif" ]; then
    rss_peak=0
    rss_idle=$(awk '/VmRSS/ {print $2}' "/proc/$app/status")
    ticks_before=$(cpu_ticks "$app")
    started=$(date +%s.%N)
    "$binary" record screen --format mp4 --action save
    wait_for_log "ivoreld.record: Recording" 10
    end=$(echo "$started + $seconds" | bc)
    while [ "$(echo "$(date +%s.%N) < $end" | bc)" = 1 ]; do
        rss=$(awk '/VmRSS/ {print $2}' "/proc/$app/status")
        [ "$rss" -gt "$rss_peak" ] && rss_peak=$rss
        sleep 0.1
    done
    stop_sent=$(date +%s.%N)
    "$binary" record stop
    wait_for_log "ivoreld.record: Recorded" 20
    stop_seen=$(date +%s.%N)
    ticks_after=$(cpu_ticks "$app")
    wall=$(echo "$stop_seen - $started" | bc)
    hz=$(getconf CLK_TCK)
    line=$(grep "ivoreld.record: Recorded" "$log" | tail -1)
    frames=$(echo "$line" | sed -E 's/.*Recorded ([0-9]+) frames in ([0-9]+) ms, ([0-9]+) dropped.*/\1/')
    duration_ms=$(echo "$line" | sed -E 's/.*Recorded ([0-9]+) frames in ([0-9]+) ms.*/\2/')
    dropped=$(echo "$line" | sed -E 's/.* ([0-9]+) dropped.*/\1/')
    grabbed=$(echo "$line" | sed -E 's/.* ([0-9]+) grabbed.*/\1/')
    finish_ms=$(echo "$line" | sed -E 's/.*took ([0-9]+) ms to finish.*/\1/')
    file=$(ls "$work/out"/*.mp4)
    echo "size $size, $seconds s, MP4 (program on cores 0,1)${gif:+ $gif}"
    echo "frames written: $frames in $duration_ms ms -> $(echo "scale=2; $frames * 1000 / $duration_ms" | bc) fps delivered"
    echo "dropped: $dropped of $grabbed grabbed ($(echo "scale=3; 100 * $dropped / $grabbed" | bc) %)"
    echo "CPU: $(echo "scale=2; ($ticks_after - $ticks_before) / $hz / $wall" | bc) cores over $wall s"
    echo "peak RSS while recording: $((rss_peak / 1024)) MiB (before: $((rss_idle / 1024)) MiB); VmHWM $(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$app/status") MiB"
    echo "stop to file complete: $finish_ms ms (program), $(echo "($stop_seen - $stop_sent) * 1000 / 1" | bc) ms from the stop command"
    echo "file: $(stat -c %s "$file") bytes; ffprobe: $(ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width,height:format=duration -of csv=p=0 "$file" | tr '\n' ' ')"
    exit 0
fi

# The GIF comparison: 800×600 for 10 s, the program's file against FFmpeg's two-pass command on a
# lossless grab of the same screen at the same time.
"$binary" record screen --format gif --action save --duration 10 &
ffmpeg -v error -f x11grab -framerate 30 -video_size "$size" -i "$DISPLAY" -t 10 -c:v ffv1 "$work/lossless.mkv" &
grabber=$!
wait "$grabber"
wait_for_log "ivoreld.record: Recorded" 60
ffmpeg -v error -i "$work/lossless.mkv" -vf palettegen "$work/palette.png"
ffmpeg -v error -i "$work/lossless.mkv" -i "$work/palette.png" -lavfi paletteuse "$work/ffmpeg.gif"
ours=$(stat -c %s "$work"/out/*.gif)
theirs=$(stat -c %s "$work/ffmpeg.gif")
echo "GIF $size 10 s: ours $ours bytes, FFmpeg two-pass $theirs bytes, ratio $(echo "scale=3; $ours / $theirs" | bc)"
echo "ours: $(ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width,height:format=duration -of csv=p=0 "$work"/out/*.gif | tr '\n' ' ')"
echo "theirs: $(ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width,height:format=duration -of csv=p=0 "$work/ffmpeg.gif" | tr '\n' ' ')"
grep "ivoreld.record: Recorded" "$log" | tail -1
