#!/usr/bin/env bash
# Throughput, latency and memory of the HTTP spine: wrk (2 threads, 50
# connections) against authgauge's metrics path and, in the same run, against
# Debian's prometheus-node-exporter with only its loadavg collector.
# The exporter serves the empty exposition: its PATH holds no pgrep or
# journalctl, so each scrape logs one error and pushes nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
DURATION=${DURATION:-10s}
BIN=${AUTHGAUGE_BIN:-build/authgauge}
command -v wrk >/dev/null && command -v prometheus-node-exporter >/dev/null || {
  echo "needs: apt-get install -y wrk prometheus-node-exporter" >&2; exit 1; }

tmp=$(mktemp -d)
# The servers end before their directory goes: a running exporter would make
# its log directory again.
cleanup() { kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
peak_rss() { awk '/VmHWM/ {print $2 " kB"}' "/proc/$1/status"; }

p1=$(port)
printf 'address: 127.0.0.1\nport: %s\nlog:\n  level: warn\n  log_path: %s/exporter.log\n' "$p1" "$tmp" > "$tmp/config.yaml"
mkdir "$tmp/empty"
PATH="$tmp/empty" "$BIN" -c "$tmp/config.yaml" >/dev/null 2>&1 &
ag=$!
p2=$(port)
prometheus-node-exporter --collector.disable-defaults --collector.loadavg --web.max-requests=0 \
  --web.listen-address="127.0.0.1:$p2" >/dev/null 2>&1 &
ne=$!
sleep 1

bench() {  # name url pid
  echo "== $1"
  wrk -t2 -c50 -d"$DURATION" --latency "$2" | grep -E 'Requests/sec|^ +50%|^ +99%|Non-2xx'
  echo "peak RSS: $(peak_rss "$3")"
}
bench "authgauge $(git rev-parse --short HEAD 2>/dev/null || true)" "http://127.0.0.1:$p1/metrics" "$ag"
bench "prometheus-node-exporter $(prometheus-node-exporter --version 2>&1 | head -1 | awk '{print $3}')" \
  "http://127.0.0.1:$p2/metrics" "$ne"
