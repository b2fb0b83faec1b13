#!/usr/bin/env bash
# Runs every fuzz target (or those named) for a given time each, over its
# seed corpus and dictionary, and prints one summary line per target.
#   fuzz/run.sh [-t SECONDS] [-n RUNS] [-w WORK_DIR] [-b BUILD_DIR] [TARGET...]
#   -t  seconds per target (20)
#   -n  also stop a target after this many executions, whichever comes first
#   -w  keep each target's new inputs in WORK_DIR/TARGET and start from them
#       next time; without it they go to a scratch folder that is removed
# A long run, as before a release (10 million executions or one hour each):
#   nice -n 19 fuzz/run.sh -b build-san -t 3600 -n 10000000 -w ~/qev-fuzz-work
# Builds nothing: configure and build first, for example
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQEV_FUZZ=ON -DQEV_WITH_GUI=OFF -DQEV_BUILD_TESTS=OFF
#   cmake --build build-fuzz --target fuzzers
# New inputs never go into fuzz/corpus; a finding is kept in
# BUILD_DIR/findings/ and the script exits 1.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=20
runs_cap=
work=
build=build-fuzz
usage="usage: $0 [-t SECONDS] [-n RUNS] [-w WORK_DIR] [-b BUILD_DIR] [TARGET...]"
while getopts "t:n:w:b:" o; do
  case $o in
    t) seconds=$OPTARG ;;
    n) runs_cap=$OPTARG ;;
    w) work=$OPTARG ;;
    b) build=$OPTARG ;;
    *) echo "$usage" >&2; exit 2 ;;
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
  if [ -n "$work" ]; then
    found="$work/$t"
    mkdir -p "$found"
  else
    found=$(mktemp -d)
  fi
  corpora=("$found")
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/findings/$t-" -timeout=10 -rss_limit_mb=2048)
  [ -n "$runs_cap" ] && args+=(-runs="$runs_cap")
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
  [ -d "fuzz/corpus/$t" ] && corpora+=("fuzz/corpus/$t")
  log="$build/findings/$t.log"
  if "$exe" "${args[@]}" "${corpora[@]}" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
    secs=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' | grep -o '[0-9]*')
    echo "$t: ok, ${runs:-?} runs in ${secs:-?} s, ${speed:-?}/s, coverage ${cov:-?}"
  else
    echo "$t: FINDING (see $log)"
    tail -40 "$log"
    failed=1
  fi
  [ -n "$work" ] || rm -rf "$found"
done
exit $failed
