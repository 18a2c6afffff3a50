#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need, when any is missing.
# Quick when everything is there: dpkg -s only.
set -euo pipefail

packages=(git cmake make g++ pkg-config qt6-base-dev libboost1.81-dev libpcre2-dev
          libgtest-dev libgmock-dev libbenchmark-dev python3 xvfb xauth clang-format
          desktop-file-utils appstream man-db groff-base dpkg-dev libssl-dev openssl
          libmaxminddb-dev libmaxmind-db-writer-perl libsqlite3-dev sqlite3
          chromium chromium-driver
          squid haproxy dante-server microsocks tinyproxy curl iproute2)
if [ "${1:-}" = "--bench" ]; then
    # The benches' own servers and tools (the proxies they check against are above); ab for
    # the rotating proxy's throughput.
    packages+=(nginx ripgrep grep wrk apache2-utils)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"

# The benches and the real_proxies test start these servers themselves, each with its own
# configuration on loopback; their packages enable, and where systemd runs start, services
# of their own on every address. Only those installed just now are turned off: one set up by
# hand is left as it is.
if command -v systemctl >/dev/null; then
    for p in "${missing[@]}"; do
        case "$p" in
        squid | tinyproxy | haproxy) unit=$p ;;
        dante-server) unit=danted ;;
        *) continue ;;
        esac
        $sudo systemctl disable "$unit" >/dev/null 2>&1 || true
        $sudo systemctl stop "$unit" >/dev/null 2>&1 || true
    done
fi
