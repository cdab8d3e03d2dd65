#!/usr/bin/env bash
# A 100 MB update downloaded from an HTTPS server on loopback (test CA): Updater::download, which
# hashes and checks the bytes as they arrive and writes them to disk, against curl fetching the
# same file to disk followed by sha256sum checking it. The repetitions of both alternate in one
# run; prints both medians, the speed ratio (ours / curl's; the goal is at least 0.8) and our
# peak resident memory, which must not grow with the size of the release.
# Usage: bench/update-vs-curl.sh [path/to/bench_UpdateDownload] [runs] [megabytes]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$top/build-rel/bench/bench_UpdateDownload}")
runs=${2:-7}
megabytes=${3:-100}
work=$(mktemp -d /tmp/ivoreld-update-bench.XXXXXX)
server_pid=
cleanup() {
    [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/ca.pem" 2>/dev/null
mkdir -p "$work/site" "$work/ours" "$work/curl"
head -c "$((megabytes * 1024 * 1024))" /dev/urandom >"$work/site/Ivoreld.AppImage"
size=$(stat -c %s "$work/site/Ivoreld.AppImage")
sum=$(sha256sum "$work/site/Ivoreld.AppImage" | cut -d' ' -f1)

# Node's HTTPS server streams the file with large writes: fast enough that the clients, not the
# server, set the pace.
node - "$work" >"$work/port" <<'JS' &
const fs = require("fs"), https = require("https");
const work = process.argv[2];
const file = work + "/site/Ivoreld.AppImage";
const server = https.createServer({ key: fs.readFileSync(work + "/key.pem"), cert: fs.readFileSync(work + "/ca.pem") },
    (request, response) => {
        response.writeHead(200, { "Content-Length": fs.statSync(file).size, "Content-Type": "application/octet-stream" });
        fs.createReadStream(file, { highWaterMark: 1 << 20 }).pipe(response);
    });
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
JS
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
url="https://127.0.0.1:$(cat "$work/port")/Ivoreld.AppImage"

now_ms() { date +%s%3N; }
ours=() curls=() rss=()
for run in $(seq "$runs"); do
    rm -f "$work/ours/"* "$work/curl/"*
    read -r ms kib < <(QT_LOGGING_RULES="ivoreld.update.info=false" "$binary" "$url" "$sum" "$size" "$work/ours" "$work/ca.pem")
    ours+=("$ms")
    rss+=("$kib")
    start=$(now_ms)
    curl -sS --fail --cacert "$work/ca.pem" -o "$work/curl/Ivoreld.AppImage" "$url"
    [ "$(sha256sum "$work/curl/Ivoreld.AppImage" | cut -d' ' -f1)" = "$sum" ]
    curls+=($(($(now_ms) - start)))
    echo "run $run: Updater ${ms} ms (peak RSS ${kib} KiB), curl + sha256sum ${curls[-1]} ms" >&2
done

/usr/bin/python3 - "$megabytes" "${ours[*]}" "${curls[*]}" "${rss[*]}" <<'PY'
import statistics, sys
megabytes = int(sys.argv[1])
ours, curl, rss = ([int(v) for v in arg.split()] for arg in sys.argv[2:5])
o, c = statistics.median(ours), statistics.median(curl)
print(f"{megabytes} MB over HTTPS on loopback, {len(ours)} runs each, interleaved")
print(f"Updater::download (hash + size check, to disk): median {o:.0f} ms = {megabytes / o * 1000:.0f} MB/s")
print(f"curl to disk + sha256sum:                       median {c:.0f} ms = {megabytes / c * 1000:.0f} MB/s")
print(f"speed ratio (ours / curl's): {c / o:.2f}  (goal >= 0.8)")
print(f"peak RSS of the downloading process: median {statistics.median(rss) / 1024:.1f} MiB, max {max(rss) / 1024:.1f} MiB")
PY
