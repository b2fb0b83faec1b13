#!/usr/bin/env bash
# Installs what Qev needs, builds it and runs every test, then the sanitizer
# pass (scripts/sanitize.sh). Rig tests build
# network namespaces and so need root; they are skipped (not failed) without it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
bash scripts/build.sh -DQEV_BUILD_TESTS=ON
build=${QEV_BUILD_DIR:-build}
status=0
(cd "$build" && ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@") || status=1
# The same unit tests under ASan and UBSan, and a short run of every fuzz target.
bash scripts/sanitize.sh || status=1
exit $status
