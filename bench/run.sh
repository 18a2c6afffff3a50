#!/usr/bin/env bash
# Runs every benchmark against the build in $1 and prints the tables.
set -euo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
mkdir -p "$out"

echo "== matcher throughput (same binary, same text, median of 5) =="
"$build/bench/bench_extract" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$out/extract.json" --benchmark_out_format=json >/dev/null
python3 "$here/extract_table.py" "$out/extract.json"

echo
echo "== quarrix-harvest --scan end to end against grep and rg (median wall of 5) =="
[ -f "$out/mixed.html" ] || "$build/bench/quarrix-corpus" mixed 200 "$out/mixed.html"
[ -f "$out/soup.txt" ] || "$build/bench/quarrix-corpus" soup 50 "$out/soup.txt"
python3 "$here/scan_compare.py" "$build/cli/quarrix-harvest" "$out/mixed.html" "$out/soup.txt"

echo
echo "== harvest of 2000 pages of 20 KB from nginx on loopback (median wall of 5) =="
"$here/harvest_compare.sh" "$build"
