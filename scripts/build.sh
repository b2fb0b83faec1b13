#!/usr/bin/env bash
# Configures and builds Qev into ./build (or $QEV_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEV_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
