#!/usr/bin/env bash
# A long fuzzing campaign for one target: scripts/fuzz.sh TARGET RUNS [libFuzzer flags...]
# TARGET is a fuzz/fuzz_*.cpp name with or without "fuzz_" (e.g. negotiate).
# Builds it as scripts/test.sh does, runs it RUNS times from a copy of its seed
# corpus and prints the figures. Crash inputs are kept in build-fuzz/artifacts/TARGET/
# and the full output in build-fuzz/logs/TARGET.log; the exit status is libFuzzer's.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 2)) || [[ ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET RUNS [libFuzzer flags...]" >&2
  exit 2
fi
target=fuzz_${1#fuzz_}
runs=$2
shift 2
if [[ ! -f fuzz/$target.cpp || ! -d fuzz/corpus/${target#fuzz_} ]]; then
  echo "fuzz.sh: no fuzz/$target.cpp with a corpus fuzz/corpus/${target#fuzz_}/" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAG_FUZZ=ON >/dev/null
cmake --build build-fuzz --target "$target"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp -r "fuzz/corpus/${target#fuzz_}/." "$corpus/"
seeds=$(find "$corpus" -type f | wc -l)
artifacts=build-fuzz/artifacts/$target
log=build-fuzz/logs/$target.log
mkdir -p "$artifacts" build-fuzz/logs

echo "== $target: $runs runs from $seeds seeds (log: $log)"
start=$(date +%s%N)
status=0
"build-fuzz/fuzz/$target" -runs="$runs" -max_len=4096 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$corpus" >"$log" 2>&1 || status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))

# The last status line (DONE, or the last pulse before a crash) holds the coverage.
last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
field() { sed -nE "s/.* $1: ([^ ]+).*/\1/p" <<<"$last"; }
final() { sed -nE "s/^stat::$1: *([0-9.]+).*/\1/p" "$log" | tail -n 1; }
printf '%-12s %s\n' \
  runs "$(final number_of_executed_units || true)" \
  exec/s "$(final average_exec_per_sec || true)" \
  coverage "$(field cov) edges, $(field ft) features" \
  corpus "$(field corp) (new units: $(final new_units_added || true))" \
  peak-rss "$(final peak_rss_mb || true) MB" \
  time "$((elapsed_ms / 1000)).$((elapsed_ms % 1000 / 100)) s"
if ((status == 0)); then
  echo "crash        none"
elif grep -q 'libFuzzer: run interrupted' "$log"; then
  # Stopped by a signal from outside: no finding, only fewer runs.
  echo "crash        none found; interrupted before $runs runs (exit $status)"
else
  echo "crash        libFuzzer exit $status:"
  grep -E '^==[0-9]+==ERROR|SUMMARY:|deadly signal|Test unit written|ERROR: libFuzzer' "$log" ||
    tail -n 20 "$log"
fi
exit "$status"
