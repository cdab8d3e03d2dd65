#!/usr/bin/env bash
# Whole-program start-up timings: `ivoreld --version` (process start, answered before the GUI
# starts) against forwarding a command to a running instance. Prints the median of N runs each,
# interleaved so that machine noise hits both alike.
# Usage: bench/startup.sh [path/to/ivoreld] [runs]   (set QT_QPA_PLATFORM/DISPLAY as wanted)
set -euo pipefail
binary=${1:-build-release/ivoreld}
runs=${2:-100}
binary=$(realpath "$binary")

home=$(mktemp -d /tmp/ivoreld-bench.XXXXXX)
export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-disabled:}

"$binary" --background 2>/dev/null &
primary=$!
trap 'kill $primary 2>/dev/null; wait $primary 2>/dev/null; rm -rf "$home"' EXIT
for _ in $(seq 100); do grep -q "resident instance" "$XDG_DATA_HOME/Tarvona/Ivoreld/logs/ivoreld.log" 2>/dev/null && break; sleep 0.05; done

now_ms() { date +%s.%N; }
version=() forward=()
for _ in $(seq "$runs"); do
    t0=$(now_ms); "$binary" --version >/dev/null; t1=$(now_ms)
    "$binary" history 2>/dev/null; t2=$(now_ms)
    version+=("$(echo "($t1 - $t0) * 1000" | bc -l)")
    forward+=("$(echo "($t2 - $t1) * 1000" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mv=$(median "${version[@]}"); mf=$(median "${forward[@]}")
printf 'platform %s, %d runs each\n' "$QT_QPA_PLATFORM" "$runs"
printf 'ivoreld --version          median %7.1f ms\n' "$mv"
printf 'forward to running (history) median %7.1f ms\n' "$mf"
printf 'forwarding adds            %7.1f ms\n' "$(echo "$mf - $mv" | bc -l)"
