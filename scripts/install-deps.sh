#!/usr/bin/env bash
# Installs every Debian package Qev needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config git
  # libraries
  libboost-dev libboost-thread-dev libboost-program-options-dev
  libboost-regex-dev libboost-date-time-dev
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  liblog4cplus-dev zlib1g-dev libutfcpp-dev libpcap-dev libssl-dev
  libsecret-1-dev libsqlite3-dev libnl-3-dev libnl-genl-3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # real peers for the test rigs
  iproute2 nftables udhcpc arping dnsutils socat
  miniupnpd miniupnpd-nftables miniupnpc n2n
  dbus gnome-keyring libsecret-tools
  xvfb xauth imagemagick
  chromium
  python3 procps psmisc curl zip unzip
)

# The machine may bring its own Node.js and npm; Debian's are taken only when none is there.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
    "${missing[@]}"
fi

# The web UI's browser tests drive Chromium with playwright-core from npm.
webui_tests="$(cd "$(dirname "$0")/.." && pwd)/webui/tests"
[ -d "$webui_tests/node_modules/playwright-core" ] ||
  (cd "$webui_tests" && npm ci --no-audit --no-fund --silent)
