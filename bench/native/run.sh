#!/usr/bin/env bash
# Native collection against commands mode, in one run, on generated journals
# of 200,000 and 1,000,000 ssh.service lines in the hour (plus other units'
# lines and older ones): scrape latency, CPU per scrape, anonymous memory, the
# first native collection against one journalctl run, and the /proc count
# against running pgrep. Needs systemd-journal-remote, g++ and an optimised
# build; talks only to 127.0.0.1 and stops by itself (every step has a time
# limit).
#
# usage: bench/native/run.sh [build-dir]    (default build/)
#   SIZES="200000 1000000"  ssh.service lines in the hour, one journal each
#   COMMAND_SCRAPES=5 NATIVE_SCRAPES=500 STARTS=3
#   ROTATIONS=20            rotations of each kind (on demand, by size), 0: none
#   KEEP=DIR                keep the journals in DIR (reused when present)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath "${1:-$root/build}")"
SIZES=${SIZES:-200000 1000000}
COMMAND_SCRAPES=${COMMAND_SCRAPES:-5}
NATIVE_SCRAPES=${NATIVE_SCRAPES:-500}
STARTS=${STARTS:-3}
ROTATIONS=${ROTATIONS:-20}
[ -x /lib/systemd/systemd-journal-remote ] || {
  echo "needs: apt-get install -y systemd-journal-remote" >&2; exit 1; }
[ -x "$build/authgauge" ] || { echo "no $build/authgauge: build it first" >&2; exit 1; }

tmp=$(mktemp -d)
cleanup() { kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
store=${KEEP:-$tmp/journals}
mkdir -p "$store"

echo "machine: $(nproc) vCPUs, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
  "$(uname -r), $(journalctl --version | head -1), $(pgrep --version)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Processes named sshd for both counts to find, as on a host with a few sessions.
cp /bin/sleep "$tmp/sshd"
for _ in 1 2 3; do "$tmp/sshd" 3600 & done

echo
echo "== /proc count against pgrep sshd"
ninja -C "$build" ag_host ag_logger ag_base >/dev/null
g++ -std=c++20 -O2 -DNDEBUG -I"$root/src" "$root/bench/native/bench_proc.cpp" -o "$tmp/bench_proc" \
  -Wl,--start-group "$build/src/host/libag_host.a" "$build/src/logger/libag_logger.a" \
  "$build/src/base/libag_base.a" -Wl,--end-group -lfmt -pthread
timeout 300 "$tmp/bench_proc" 5 1000 50

for n in $SIZES; do
  dir="$store/journal-$n"
  echo
  echo "== $n ssh.service lines in the hour"
  # The hour's lines span its last 30 minutes, so that none leaves the hour
  # during the run; a kept journal is reused only while that holds.
  if [ -d "$dir" ] && [ $(( $(date +%s) - $(stat -c %Y "$dir/expected.json") )) -gt 1200 ]; then
    rm -rf "$dir"
  fi
  if [ ! -d "$dir" ]; then
    start=$(date +%s.%N)
    timeout 1200 /usr/bin/python3 "$root/bench/native/gen_journal.py" "$dir" "$n" 1800 \
      > "$tmp/expected.json"
    mv "$tmp/expected.json" "$dir/expected.json"
    echo "generated in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.0f", e - s }') s:" \
      "$(du -sh "$dir" | cut -f1) in $(ls "$dir"/*.journal | wc -l) files"
  fi
  echo "expected: $(cat "$dir/expected.json")"
  mkdir -p "$tmp/work-$n"
  timeout 1200 /usr/bin/python3 "$root/bench/native/bench.py" "$build/authgauge" "$dir" \
    "$(cat "$dir/expected.json")" "$tmp/work-$n" "$COMMAND_SCRAPES" "$NATIVE_SCRAPES" "$STARTS" \
    > "$tmp/result-$n.json"
  /usr/bin/python3 - "$tmp/result-$n.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
c, n, j, f = r["commands"], r["native"], r["journalctl"], r["native_first"]
print(f"| measure | commands | native | commands / native |")
print(f"|---|---|---|---|")
print(f"| scrape p50 | {c['p50_ms']:.1f} ms | {n['p50_ms']:.2f} ms | {c['p50_ms'] / n['p50_ms']:.0f}x |")
print(f"| CPU per scrape | {c['cpu_ms']:.1f} ms | {n['cpu_ms']:.2f} ms | {c['cpu_ms'] / n['cpu_ms']:.0f}x |")
print(f"| RssAnon idle -> peak | {r['idle_anon_kb']} -> {c['peak_anon_kb']} kB "
      f"| {f['idle_anon_kb']} -> {max(n['peak_anon_kb'], f['peak_anon_kb'])} kB | |")
print(f"| scrapes measured | {c['scrapes']} | {n['scrapes']} | |")
print()
print(f"first native count (start-up to counts served): {f['wall_ms']:.0f} ms wall, {f['cpu_ms']:.0f} ms CPU;"
      f" slowest scrape meanwhile {f['slowest_scrape_ms']:.1f} ms;"
      f" one journalctl over the hour: {j['wall_ms']:.0f} ms wall, {j['cpu_ms']:.0f} ms CPU,"
      f" peak RSS {j['peak_rss_kb']} kB (medians of {r['starts']} runs each)")
print(f"native anonymous memory above the idle commands-mode exporter:"
      f" {max(n['peak_anon_kb'], f['peak_anon_kb']) - r['idle_anon_kb']} kB"
      f" (after the first collection: {f['after_anon_kb'] - r['idle_anon_kb']} kB)")
EOF
  if [ "$ROTATIONS" -gt 0 ]; then
    mkdir -p "$tmp/rotation-$n"
    timeout 1200 /usr/bin/python3 "$root/bench/native/rotation.py" "$build/authgauge" "$dir" \
      "$(cat "$dir/expected.json")" "$tmp/rotation-$n" "$ROTATIONS" > "$tmp/rotation-$n.json"
    /usr/bin/python3 - "$tmp/rotation-$n.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
print()
print("| rotations by the real journald | scrape CPU after a rotation (p50 / max) | other scrapes' CPU (p50) | wall after a rotation (p50) | rotations |")
print("|---|---|---|---|---|")
for kind in ("on demand", "by size"):
    k = r[kind]
    print(f"| {kind} | {k['after_cpu_ms']['p50']:.2f} / {k['after_cpu_ms']['max']:.2f} ms "
          f"| {k['other_cpu_ms']['p50']:.2f} ms | {k['after_wall_ms']['p50']:.2f} ms | {k['rotations']} |")
print(f"hour counted again: {r['recounts']} times; RssAnon idle {r['idle_anon_kb']} kB, peak "
      f"{max(r[k]['peak_anon_kb'] for k in ('on demand', 'by size'))} kB; {r['lines_sent']} lines sent")
EOF
  fi
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
