#!/usr/bin/env bash
# Installs the Debian packages Qev needs to build and run it; with --tests
# also the real peers and tools the tests drive (browser, UPnP router, n2n,
# X server, keyring, DHCP client, ...).
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

tests=0
[ "${1:-}" = "--tests" ] && tests=1

packages=(
  # toolchain
  build-essential cmake pkg-config git zip
  # libraries
  libboost-dev libboost-thread-dev libboost-program-options-dev
  libboost-regex-dev libboost-date-time-dev
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  liblog4cplus-dev zlib1g-dev libutfcpp-dev libpcap-dev libssl-dev
  libsecret-1-dev libsqlite3-dev libnl-3-dev libnl-genl-3-dev libsodium-dev
  # the demo: namespaces, the forwarded web UI, its simulated consoles and UIs
  iproute2 socat dbus python3 procps psmisc
)
if [ "$tests" = 1 ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    # the sanitizer build and the fuzz targets (libFuzzer comes with clang's runtime)
    clang libclang-rt-14-dev
    # real peers for the test rigs
    nftables conntrack udhcpc arping dnsutils
    miniupnpd miniupnpd-nftables miniupnpc n2n
    # the relay benchmark's plot
    gnuplot-nox
    gnome-keyring libsecret-tools python3-dbusmock
    xvfb xauth imagemagick
    chromium
    curl unzip
    # the packages' test: cpack's check of each program (file), their units'
    # (systemd-analyze)
    file systemd
  )
  # The machine may bring its own Node.js and npm; Debian's are taken only when none is there.
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi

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
if [ "$tests" = 1 ]; then
  webui_tests="$(cd "$(dirname "$0")/.." && pwd)/webui/tests"
  [ -d "$webui_tests/node_modules/playwright-core" ] ||
    (cd "$webui_tests" && npm ci --no-audit --no-fund --silent)
fi
