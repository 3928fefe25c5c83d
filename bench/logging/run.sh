#!/usr/bin/env bash
# Builds and runs the logger benchmark against the logger and utils libraries
# of an optimised build dir (default build/, RelWithDebInfo).
# Usage: bench/logging/run.sh [build-dir] [log-dir] [entries-per-thread]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
logdir="${2:-}"
made=""
bindir="$(mktemp -d)"
trap 'rm -rf "$bindir" ${made:+"$made"}' EXIT
if [ -z "$logdir" ]; then logdir="$(mktemp -d)"; made="$logdir"; fi
entries="${3:-500000}"
ninja -C "$build" ag_logger ag_base >/dev/null 2>&1 || ninja -C "$build" ag_logger ag_base
bin="$bindir/bench_logging"
g++ -std=c++20 -O2 -DNDEBUG -I"$root/src" -I"$root/tests" "$root/bench/logging/bench_logging.cpp" -o "$bin" \
  -Wl,--start-group "$build/src/logger/libag_logger.a" "$build/src/base/libag_base.a" \
  -Wl,--end-group -lfmt -pthread
echo "log dir: $logdir ($(stat -f -c %T "$logdir"))"
"$bin" "$logdir" "$entries"
