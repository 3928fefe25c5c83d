#!/usr/bin/env bash
# Builds and runs the login line benchmark against the metrics library of an
# optimised build dir (default build/, RelWithDebInfo).
# Usage: bench/login_line/run.sh [build-dir] [lines] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
bindir="$(mktemp -d)"
trap 'rm -rf "$bindir"' EXIT
ninja -C "$build" ag_metrics >/dev/null 2>&1 || ninja -C "$build" ag_metrics
g++ -std=c++20 -O2 -DNDEBUG -I"$root/src" "$root/bench/login_line/bench_login_line.cpp" \
  -o "$bindir/bench_login_line" "$build/src/metrics/libag_metrics.a"
echo "machine: $(nproc) vCPUs, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"
"$bindir/bench_login_line" "${2:-1000000}" "${3:-7}"
