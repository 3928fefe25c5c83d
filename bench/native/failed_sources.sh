#!/usr/bin/env bash
# Builds and runs the failed-login sources benchmark against the metrics
# library of an optimised build dir (default build/, RelWithDebInfo): accuracy
# on generated streams of known content, memory, Get() and Add() costs.
# usage: bench/native/failed_sources.sh [build-dir] [seeds]    (default 5 seeds)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath "${1:-$root/build}")"
seeds="${2:-5}"
bindir="$(mktemp -d)"
trap 'rm -rf "$bindir"' EXIT
ninja -C "$build" ag_metrics >/dev/null 2>&1 || ninja -C "$build" ag_metrics
g++ -std=c++20 -O2 -DNDEBUG -I"$root/src" "$root/bench/native/bench_failed_sources.cpp" \
  -o "$bindir/bench_failed_sources" "$build/src/metrics/libag_metrics.a"
echo "machine: $(nproc) vCPUs, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
timeout 1200 "$bindir/bench_failed_sources" "$seeds"
