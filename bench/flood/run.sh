#!/usr/bin/env bash
# Scrapes during a slow-client flood: while one client on 127.0.0.2 opens
# connections as fast as it can and trickles request-head bytes into each,
# another on 127.0.0.1 scrapes on a fresh connection every 100 ms. Figures:
# the scrapes' latency (p50, p99, max), failures, and the exporter's peak
# descriptors and threads. authgauge runs with its defaults (read_header_timeout
# 60s, so the flood's connections live until pushed out by newer ones) and the
# e2e tests' stand-in pgrep and journalctl; the peer, when installed, is
# Debian's prometheus-node-exporter with only its loadavg collector.
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=$(realpath "${AUTHGAUGE_BIN:-build/authgauge}")
FLOOD_SECONDS=${FLOOD_SECONDS:-120}

tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ready() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.1; done; }
ulimit -n "$(ulimit -Hn)"  # the flood keeps up to 4,000 connections open on its side

mkdir "$tmp/bin"
printf '#!/bin/sh\nprintf "101\\n202\\n303\\n"\n' > "$tmp/bin/pgrep"
printf '#!/bin/sh\nprintf "Accepted publickey for alice\\nFailed password for bob\\n"\n' > "$tmp/bin/journalctl"
chmod +x "$tmp/bin/pgrep" "$tmp/bin/journalctl"
p1=$(port)
printf 'address: 127.0.0.1\nport: %s\nlog:\n  log_path: %s/exporter.log\n' "$p1" "$tmp" > "$tmp/config.yaml"
PATH="$tmp/bin:/usr/bin:/bin" "$BIN" -c "$tmp/config.yaml" >/dev/null 2>&1 &
ag=$!
ready "$p1"
/usr/bin/python3 bench/flood/bench.py --name "authgauge $(git rev-parse --short HEAD 2>/dev/null || true)" \
  --port "$p1" --pid "$ag" --seconds "$FLOOD_SECONDS"
echo "log lines about closed connections: $(grep -c 'closed connection from' "$tmp/exporter.log" || true)"
kill "$ag"

if command -v prometheus-node-exporter >/dev/null; then
  p2=$(port)
  prometheus-node-exporter --collector.disable-defaults --collector.loadavg \
    --web.listen-address="127.0.0.1:$p2" >/dev/null 2>&1 &
  ne=$!
  ready "$p2"
  /usr/bin/python3 bench/flood/bench.py --port "$p2" --pid "$ne" --seconds "$FLOOD_SECONDS" \
    --name "prometheus-node-exporter $(prometheus-node-exporter --version 2>&1 | head -1 | awk '{print $3}')"
  kill "$ne"
else
  echo "(peer skipped: apt-get install -y prometheus-node-exporter)"
fi
