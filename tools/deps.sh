#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need, when any is missing.
# Quick when everything is there: dpkg -s only.
set -euo pipefail

packages=(git cmake make g++ pkg-config qt6-base-dev libboost1.81-dev libpcre2-dev
          libgtest-dev libgmock-dev libbenchmark-dev python3 xvfb xauth clang-format
          desktop-file-utils appstream man-db groff-base dpkg-dev libssl-dev openssl
          libmaxminddb-dev libmaxmind-db-writer-perl libsqlite3-dev sqlite3
          chromium chromium-driver)
if [ "${1:-}" = "--bench" ]; then
    # The servers the protocol detection bench checks against: HTTP, CONNECT, SOCKS4, SOCKS5;
    # ab for the rotating proxy's throughput.
    packages+=(nginx curl ripgrep grep wrk squid tinyproxy dante-server microsocks apache2-utils)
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

# The bench starts these servers itself, each with its own configuration on loopback; their
# packages enable, and where systemd runs start, services of their own on every address.
# Only those installed just now are turned off: one set up by hand is left as it is.
if command -v systemctl >/dev/null; then
    for p in "${missing[@]}"; do
        case "$p" in
        squid | tinyproxy) unit=$p ;;
        dante-server) unit=danted ;;
        *) continue ;;
        esac
        $sudo systemctl disable "$unit" >/dev/null 2>&1 || true
        $sudo systemctl stop "$unit" >/dev/null 2>&1 || true
    done
fi
