#!/usr/bin/env bash
# Runs every benchmark against the build in $1 and prints the tables.
set -euo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
mkdir -p "$out"

echo "== matchers' throughput: classic, strict, cells, each against PCRE2-JIT (same binary, same text, median of 9, interleaved) =="
"$build/bench/bench_extract" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_format=json --benchmark_out="$out/extract.json" --benchmark_out_format=json >/dev/null
python3 "$here/extract_table.py" "$out/extract.json"

echo
echo "== quarrix-harvest --scan end to end against grep and rg (median wall of 5) =="
[ -f "$out/mixed.html" ] || "$build/bench/quarrix-corpus" mixed 200 "$out/mixed.html"
[ -f "$out/soup.txt" ] || "$build/bench/quarrix-corpus" soup 50 "$out/soup.txt"
python3 "$here/scan_compare.py" "$build/cli/quarrix-harvest" "$out/mixed.html" "$out/soup.txt"

echo
echo "== quarrix-harvest --scan --unique on 10 million finds against sort -u and awk (median of 3, peak memory) =="
[ -f "$out/finds-half-repeats.txt" ] || "$build/bench/quarrix-corpus" finds 10000000 50 "$out/finds-half-repeats.txt"
[ -f "$out/finds-distinct.txt" ] || "$build/bench/quarrix-corpus" finds 10000000 0 "$out/finds-distinct.txt"
python3 "$here/unique_compare.py" "$build/cli/quarrix-harvest" "$out/finds-half-repeats.txt" \
    "$out/finds-distinct.txt"

echo
echo "== harvest of 2000 pages of 20 KB from nginx on loopback, plain and TLS (median of 9) =="
python3 "$here/harvest_compare.py" "$build" http https

echo
echo "== the page cache: 200 lists of 2,000 addresses from nginx, run twice into a fresh --cache (run 2 asks If-None-Match / If-Modified-Since), then 10 rewritten (median of 5) =="
python3 "$here/cache_compare.py" "$build"

echo
echo "== 400 lines on 40 loopback hosts answering after 50 ms: --jobs 40 against --jobs 1 =="
python3 "$here/latency_compare.py" "$build/cli/quarrix-harvest"

echo
echo "== the window: a million finds from loopback into the results box (median of 3, idle CPU once) =="
# One process a run: peak memory is the process's high-water mark. Idle CPU is measured on the
# last run only, for it adds 10 s of waiting.
window_runs=3
rm -f "$out/window.jsonl"
for run in $(seq $window_runs); do
    idle=0
    [ "$run" -eq "$window_runs" ] && idle=10
    "$build/bench/quarrix-window-bench" --idle "$idle" --json "$out/window.jsonl" \
        > "$out/window-$run.txt" 2>&1 || { cat "$out/window-$run.txt"; exit 1; }
done
python3 - "$out/window.jsonl" <<'PY'
import json, statistics, sys
runs = [json.loads(line) for line in open(sys.argv[1])]
def row(name, key, fmt, goal):
    seen = [r[key] for r in runs if r[key] is not None]
    cells = [fmt.format(r[key]) if r[key] is not None else "-" for r in runs]
    median = fmt.format(statistics.median(seen)) if seen else "-"
    print(f"| {name:30} | " + " | ".join(f"{c:>8}" for c in cells) + f" | {median:>8} | {goal:9} |")
print(f"| {'figure':30} | " + " | ".join(f"{'run ' + str(i + 1):>8}" for i in range(len(runs)))
      + f" | {'median':>8} | {'goal':9} |")
print(f"|{'-' * 32}|" + "|".join("-" * 10 for _ in runs) + f"|{'-' * 10}|{'-' * 11}|")
row("Start to notice, s", "total_s", "{:.3f}", "< 8")
row("longest UI stall, ms", "stall_ms", "{:.1f}", "<= 20")
row("UI gaps over 20 ms", "over20", "{:.0f}", "0")
row("peak memory (VmHWM), MiB", "hwm_mib", "{:.0f}", "< 350")
row("idle CPU, % of one core", "idle_pct", "{:.2f}", "< 0.5")
print(f"finds in the box: {', '.join(str(r['in_box']) for r in runs)} of {runs[0]['finds']}")
PY
echo "each run's report: $out/window-N.txt"

echo
echo "== a sites file of a million lines: Open in the window, and read as the command line does (3 runs) =="
sites="$out/sites-1m.txt"
[ -f "$sites" ] || "$build/bench/quarrix-sites-bench" make "$sites" 1000000
rm -f "$out/sites.jsonl"
for _ in 1 2 3; do
    "$build/bench/quarrix-sites-bench" window "$sites" 2>/dev/null | grep '^{' >> "$out/sites.jsonl"
    "$build/bench/quarrix-sites-bench" cli "$sites" >> "$out/sites.jsonl"
done
python3 - "$out/sites.jsonl" <<'PY'
import json, statistics, sys
runs = [json.loads(line) for line in open(sys.argv[1])]
print(f"| {'where':8} | {'median s':>8} | {'max s':>6} | {'UI blocked s':>12} | {'peak MiB':>8} | {'x file':>6} | goal |")
print(f"|{'-'*10}|{'-'*10}|{'-'*8}|{'-'*14}|{'-'*10}|{'-'*8}|------|")
for kind, goal in (("window", "< 3 s"), ("cli", "< 1 s, < 4x")):
    rs = [r for r in runs if r["kind"] == kind]
    ms = [r["ms"] / 1000 for r in rs]
    blocked = [r["blocked_ms"] / 1000 for r in rs if r["blocked_ms"] is not None]
    peak = max(r["peak_mib"] for r in rs)
    b = f"{statistics.median(blocked):.2f}" if blocked else "-"
    print(f"| {kind:8} | {statistics.median(ms):8.2f} | {max(ms):6.2f} | {b:>12} | {peak:8.0f} | "
          f"{peak / rs[0]['file_mib']:5.1f}x | {goal} |")
print(f"lines: {runs[0]['lines']}, file {runs[0]['file_mib']:.1f} MiB")
PY

echo
echo "== Stop at every stage, window-free loop and the window, 60 MiB pages (6 runs each) =="
"$build/bench/quarrix-stop-bench" --runs 6 2>/dev/null

echo
echo "== proxy check: 10,000 loopback addresses, 500 live, --check-timeout 1, plain and with --judge-key --confirm 1 --integrity (median of 5) =="
python3 "$here/check_compare.py" "$build"

echo
echo "== --protocols auto against all four: 40 finds of squid, tinyproxy, danted, microsocks on loopback, --check-timeout 5 (median of 3, interleaved) =="
python3 "$here/detect_compare.py" "$build"

echo
echo "== the judge server: wrk -c64 against nginx, and attacks from one address while another asks (median of 5) =="
python3 "$here/judge_compare.py" "$build/cli/quarrix-harvest"

echo
echo "== the pool: recording 100,000 outcomes against CSV, an export of 1,000,000 entries, 10,000 closed ports checked with and without --pool, --recheck against --check-list (medians of 5, interleaved) =="
python3 "$here/pool_compare.py" "$build"

echo
echo "== the rotating proxy: ab -c50 and 200 CONNECT tunnels of 10 MiB through squid and through --serve over squid, 10,000 idle tunnels, 6 of 20 microsocks killed under 20,000 requests (medians of 5, interleaved) =="
python3 "$here/serve_compare.py" "$build"
