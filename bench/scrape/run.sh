#!/usr/bin/env bash
# A full scrape through HTTP against its floor: the same two commands run
# directly one after the other. Three cases: the host's own pgrep and
# journalctl, and a stand-in journalctl with a 10-line and with a
# 1,000,000-line hour. Times and CPU (the exporter's with its children's
# against the two commands' own); also the exporter's peak RSS in each case.
#
# pgrep is always the host's: three processes named sshd run for it to find.
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=$(realpath "${AUTHGAUGE_BIN:-build/authgauge}")
DURATION=${DURATION:-10s}   # wrk run per case
RUNS=${RUNS:-300}           # hyperfine runs per command
BIG_LINES=${BIG_LINES:-1000000}
command -v wrk >/dev/null && command -v hyperfine >/dev/null || {
  echo "needs: apt-get install -y wrk hyperfine" >&2; exit 1; }

tmp=$(mktemp -d)
cleanup() { kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT

cp /bin/sleep "$tmp/sshd"
for _ in 1 2 3; do "$tmp/sshd" 3600 & done

# A journal hour in the shape of sshd's messages: 1 in 10 lines a success,
# 3 in 10 a failure.
journal() {  # lines file
  awk -v n="$1" 'BEGIN {
    for (i = 0; i < n; i++) {
      k = i % 10
      if (k == 0) printf "Accepted publickey for alice from 10.0.%d.%d port %d ssh2: ED25519 SHA256:abc\n", i % 250, i % 200, 40000 + i % 20000
      else if (k < 4) printf "Failed password for invalid user bob%d from 10.1.%d.%d port %d ssh2\n", i % 97, i % 250, i % 200, 40000 + i % 20000
      else printf "Connection closed by authenticating user root 10.2.%d.%d port %d [preauth]\n", i % 250, i % 200, 40000 + i % 20000
    }}' > "$2"
}
for c in small big; do
  mkdir "$tmp/$c"
  journal "$([ $c = small ] && echo 10 || echo "$BIG_LINES")" "$tmp/$c.txt"
  printf '#!/bin/sh\nexec cat %s\n' "$tmp/$c.txt" > "$tmp/$c/journalctl"
  chmod +x "$tmp/$c/journalctl"
done
mkdir "$tmp/host"

port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# wrk's median latency in ms
ms() { awk '{ v = $1; u = v; gsub(/[0-9.]/, "", u); sub(/[a-z]+$/, "", v);
  print (u == "us" ? v / 1000 : u == "ms" ? v : v * 1000) }'; }
wrk_median() { awk '/^ +50%/ {print $2}' | ms; }
# the sum of hyperfine's median (or mean) times of the commands, in ms
hf_sum() { /usr/bin/python3 -c 'import json,sys; print(sum(r[sys.argv[2]] for r in json.load(open(sys.argv[1]))["results"]) * 1000)' "$1" "$2"; }
# the sum of the commands' mean CPU (user + system), in ms
hf_cpu() { /usr/bin/python3 -c 'import json,sys; print(sum(r["user"] + r["system"] for r in json.load(open(sys.argv[1]))["results"]) * 1000)' "$1"; }
# utime+stime+cutime+cstime of a process (its reaped children included), in ticks
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$1/stat"; }
TICK_MS=$((1000 / $(getconf CLK_TCK)))

# The host is shared: the floor and the scrape are measured in alternating
# rounds, so that both see the same background load, and the median of the
# rounds is reported.
ROUNDS=${ROUNDS:-5}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "times and CPU in ms, median of $ROUNDS rounds; floor = pgrep + journalctl run directly"
printf '%-6s %9s %9s %7s %8s %9s %9s %7s %8s %10s\n' case floor scrape ratio over \
  floor_cpu scr_cpu ratio scrapes peak_rss
for c in host small big; do
  dir="$tmp/$c"
  p=$(port)
  printf 'address: 127.0.0.1\nport: %s\nlog:\n  level: warn\n  log_path: %s/%s.log\n' "$p" "$tmp" "$c" > "$tmp/$c.yaml"
  PATH="$dir:/usr/bin:/bin" "$BIN" -c "$tmp/$c.yaml" >/dev/null 2>&1 &
  ag=$!
  sleep 0.5
  body=$(/usr/bin/python3 -c 'import sys,urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())' "http://127.0.0.1:$p/metrics")
  grep -q '^ssh_login_success' <<<"$body" || { echo "scrape of case $c is incomplete:" >&2; echo "$body" >&2; exit 1; }

  floors=() cpus=() scrapes=() total=0
  secs=${DURATION%s}
  cpu0=$(cpu_ticks "$ag")
  for ((r = 0; r < ROUNDS; r++)); do
    PATH="$dir:/usr/bin:/bin" hyperfine -N --warmup 3 --runs $((RUNS / ROUNDS)) --output=pipe \
      --export-json "$tmp/$c.json" 'pgrep sshd' \
      "journalctl -u sshd.service -o cat --since '1 hour ago'" >/dev/null 2>&1
    floors+=("$(hf_sum "$tmp/$c.json" median)")
    cpus+=("$(hf_cpu "$tmp/$c.json")")
    out=$(wrk -t1 -c1 -d"$(awk -v s="$secs" -v r="$ROUNDS" 'BEGIN { printf "%d", (s / r < 1 ? 1 : s / r) }')s" \
      --latency "http://127.0.0.1:$p/metrics")
    ! grep -q 'Non-2xx' <<<"$out" || { echo "$out" >&2; exit 1; }
    scrapes+=("$(wrk_median <<<"$out")")
    total=$((total + $(awk '/requests in/ {print $1}' <<<"$out")))
  done
  # The exporter's CPU per scrape over all rounds, children included.
  scpu=$(awk -v t="$(( $(cpu_ticks "$ag") - cpu0 ))" -v n="$total" -v ms="$TICK_MS" 'BEGIN { print t * ms / n }')
  fcpu=$(printf '%s\n' "${cpus[@]}" | median)
  floor=$(printf '%s\n' "${floors[@]}" | median)
  scrape=$(printf '%s\n' "${scrapes[@]}" | median)
  rss=$(awk '/VmHWM/ {print $2 " kB"}' "/proc/$ag/status")
  kill "$ag"; wait "$ag" 2>/dev/null || true
  awk -v c="$c" -v f="$floor" -v s="$scrape" -v n="$total" -v r="$rss" -v fc="$fcpu" -v sc="$scpu" \
    'BEGIN { printf "%-6s %9.2f %9.2f %7.2f %8.2f %9.2f %9.2f %7.2f %8s %10s\n", c, f, s, s / f, s - f, fc, sc, sc / fc, n, r }'
done
