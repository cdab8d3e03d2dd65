#!/usr/bin/env bash
# A 5 MB upload to the local S3 server behind its signature gate: StorageClient::put against curl's
# own Signature V4 upload of the same bytes, in one run with the repetitions of both interleaved.
# Prints both medians and their ratio (ours / curl's; at most 1.0 means no slower than curl), and
# the ratio once curl is charged for the payload hash that it is handed and we compute.
# Usage: bench/upload-vs-curl.sh [path/to/bench_StorageUpload]   (a Release build is best)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$top/build-release/bench/bench_StorageUpload}")
out=$(mktemp /tmp/ivoreld-upload-bench.XXXXXX.json)
trap 'rm -f "$out"' EXIT

"$top/scripts/with-services" "$binary" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
ours = next(v for k, v in median.items() if "StorageClientPut" in k)
curl = next(v for k, v in median.items() if "CurlPut" in k)
digest = next(v for k, v in median.items() if "BodyHash" in k)
print(f"StorageClient::put 5 MB: median {ours:.1f} ms")
print(f"curl --aws-sigv4  5 MB: median {curl:.1f} ms")
print(f"SHA-256 of the body:    median {digest:.1f} ms (curl is handed it)")
print(f"ratio (ours / curl): {ours / curl:.2f}")
print(f"ratio (ours / (curl + hash)): {ours / (curl + digest):.2f}")
PY
