#!/usr/bin/env bash
# Runs every fuzz target of the build in $1 (or those named after $2) for $2 seconds each, one
# after another, from its seeds in fuzz/corpus, its dictionary in fuzz/dict when it has one,
# and what earlier runs found; prints a table and fails on any finding.
set -uo pipefail
build=$1
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
targets=(response_parser line_resolution body_decoder cookie_store matcher judge_echo
    socks_reply tunnel_reply check_list command_line judge_url file_scan judge_request
    socks_greeting proxy_request answer_framing script_writes source_lists)
if [ $# -gt 2 ]; then
    targets=("${@:3}")
fi
failed=0
printf '| %-22s | %10s | %6s | %8s | %s\n' target executions cov features findings
for target in "${targets[@]}"; do
    work="$build/corpus/$target"
    mkdir -p "$work" "$build/findings/$target"
    log="$build/findings/$target/log.txt"
    dict=()
    if [ -f "$root/fuzz/dict/$target.dict" ]; then
        dict=(-dict="$root/fuzz/dict/$target.dict")
    fi
    # Seeds kept elsewhere as test fixtures are read where they are.
    seeds=("$root/fuzz/corpus/$target")
    if [ "$target" = script_writes ]; then
        seeds+=("$root/tests/match/fixtures/hidden-ports")
    fi
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" \
        -artifact_prefix="$build/findings/$target/" "$work" "${seeds[@]}" \
        > "$log" 2>&1
    status=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
    findings=$(find "$build/findings/$target" -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' | wc -l)
    printf '| %-22s | %10s | %6s | %8s | %s\n' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$findings"
    if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
        failed=1
        echo "  see $log"
    fi
done
exit $failed
