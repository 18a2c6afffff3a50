#!/usr/bin/env bash
# Harvest of 2000 generated pages from nginx on loopback: quarrix-harvest against curl (all
# URLs in one invocation, one connection) piped to grep -oE, side by side. Both must print the
# same finds. Usage: harvest_compare.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out/harvest"
pages=2000
runs=9
mkdir -p "$out/www" "$out/nginx"

if [ ! -f "$out/www/p$(printf %04d $((pages - 1))).html" ]; then
    "$build/bench/quarrix-corpus" pages "$pages" 20 "$out/www"
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$out/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $out/nginx/nginx.pid;
error_log $out/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    keepalive_requests 100000;
    keepalive_timeout 60s;
    default_type text/html;
    client_body_temp_path $out/nginx;
    proxy_temp_path $out/nginx;
    fastcgi_temp_path $out/nginx;
    uwsgi_temp_path $out/nginx;
    scgi_temp_path $out/nginx;
    server {
        listen 127.0.0.1:$port;
        root $out/www;
    }
}
CONF
nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/p0000.html" && break
    sleep 0.1
done

sites="$out/sites.txt"
curlcfg="$out/curl.cfg"
: > "$sites"
: > "$curlcfg"
for i in $(seq 0 $((pages - 1))); do
    url="http://127.0.0.1:$port/p$(printf %04d "$i").html"
    echo "$url" >> "$sites"
    echo "url = \"$url\"" >> "$curlcfg"
done

pattern='[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}:[0-9]{1,5}'
time_of() { # prints seconds of wall time of "$@" with its output in $result
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l 2>/dev/null || python3 -c "print($end - $start)"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

ours() { "$build/cli/quarrix-harvest" --quiet "$sites" > "$out/finds-quarrix"; }
peer() { curl -s -K "$curlcfg" | LC_ALL=C grep -oaE "$pattern" > "$out/finds-curl"; }

ours_times=()
peer_times=()
for _ in $(seq $runs); do
    ours_times+=("$(time_of ours)")
    peer_times+=("$(time_of peer)")
done
ours_median=$(printf '%s\n' "${ours_times[@]}" | median)
peer_median=$(printf '%s\n' "${peer_times[@]}" | median)
same=no
cmp -s "$out/finds-quarrix" "$out/finds-curl" && same=yes
finds=$(wc -l < "$out/finds-quarrix")

python3 - "$ours_median" "$peer_median" "$pages" "$finds" "$same" <<'PY'
import sys
ours, peer, pages, finds, same = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
print(f"| {'tool':34} | {'median s':>8} | {'pages/s':>7} | {'vs curl | grep':>14} |")
print(f"|{'-'*36}|{'-'*10}|{'-'*9}|{'-'*16}|")
print(f"| {'quarrix-harvest':34} | {ours:8.3f} | {pages / ours:7.0f} | {ours / peer:13.2f}x |")
print(f"| {'curl -s (one connection) | grep -oE':34} | {peer:8.3f} | {pages / peer:7.0f} | {1:13.2f}x |")
print(f"finds: {finds}, same finds: {same}")
PY
