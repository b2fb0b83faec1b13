#!/usr/bin/env bash
# Runs every fuzz target (or those named) for a given time each, over its
# seed corpus and dictionary, and prints one summary line per target.
#   fuzz/run.sh [-t SECONDS] [-b BUILD_DIR] [TARGET...]
# Builds nothing: configure and build first, for example
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQEV_FUZZ=ON -DQEV_WITH_GUI=OFF -DQEV_BUILD_TESTS=OFF
#   cmake --build build-fuzz --target fuzzers
# New inputs go to a scratch folder, never into fuzz/corpus; a finding is
# kept in build-fuzz/findings/ and the script exits 1.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=20
build=build-fuzz
while getopts "t:b:" o; do
  case $o in
    t) seconds=$OPTARG ;;
    b) build=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-b BUILD_DIR] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz: build them first" >&2; exit 2; }

mkdir -p "$build/findings"
failed=0
for t in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$t"
  scratch=$(mktemp -d)
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/findings/$t-" -timeout=10 -rss_limit_mb=2048)
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
  corpora=("$scratch")
  [ -d "fuzz/corpus/$t" ] && corpora+=("fuzz/corpus/$t")
  log="$build/findings/$t.log"
  if "$exe" "${args[@]}" "${corpora[@]}" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
    echo "$t: ok, ${runs:-?} runs, ${speed:-?}/s, coverage ${cov:-?}"
  else
    echo "$t: FINDING (see $log)"
    tail -40 "$log"
    failed=1
  fi
  rm -rf "$scratch"
done
exit $failed
