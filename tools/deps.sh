#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need, when any is missing.
# Quick when everything is there: dpkg -s only.
set -euo pipefail

packages=(git cmake make g++ pkg-config qt6-base-dev libboost1.81-dev libpcre2-dev
          libgtest-dev libgmock-dev libbenchmark-dev python3 xvfb xauth clang-format
          desktop-file-utils appstream man-db groff-base dpkg-dev libssl-dev openssl
          libmaxminddb-dev libmaxmind-db-writer-perl)
if [ "${1:-}" = "--bench" ]; then
    packages+=(nginx curl ripgrep grep wrk)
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
