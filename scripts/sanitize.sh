#!/usr/bin/env bash
# The sanitizer pass of the test command: a clang build with AddressSanitizer
# and UndefinedBehaviorSanitizer of the unit tests and the fuzz targets (no
# windows, no programs the unit tests do not need), the unit tests run
# there, then every fuzz target for a short time over its seed corpus.
#   QEV_SANITIZE_BUILD_DIR  the build folder (build-san)
#   QEV_FUZZ_SECONDS        seconds per fuzz target (20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEV_SANITIZE_BUILD_DIR:-build-san}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEV_FUZZ=ON -DQEV_WITH_GUI=OFF -DQEV_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target unit_tests fuzzers

status=0
# A sanitizer finding ends the test program with an error.
(cd "$build" &&
  ASAN_OPTIONS=abort_on_error=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest -L unit --output-on-failure --timeout 600 -j"$(nproc)") || status=1
fuzz/run.sh -b "$build" -t "${QEV_FUZZ_SECONDS:-20}" || status=1
exit $status
