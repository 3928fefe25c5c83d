#!/usr/bin/env bash
# TLS and basic authentication: wrk against authgauge's "/" and, in the same
# run, nginx serving the same page with the same certificate.
#  - TLS handshakes per second with wrk, one request per connection
#    (Connection: close). wrk keeps each connection's session for its next
#    one (SSL_clear), so these are TLS 1.3 resumptions, each with a new X25519
#    exchange but no certificate or signature;
#  - full handshakes (no resumption) per second: 50 openssl s_time clients at
#    once, and one at a time. The clients take most of the 2 CPUs there, so
#    beside the rate the server's CPU time per handshake is shown;
#  - kept-alive TLS requests per second;
#  - an authenticated request after the first (its bcrypt check cached)
#    against one without authentication, over plain HTTP so that only the
#    check differs; and the first, uncached request's time.
# Installs nginx (and wrk) when missing; needs root for that.
# To measure a machine of fewer CPUs on a larger one, run the whole script
# under taskset (taskset -c 0,1 bench/tls/run.sh): the exporter's I/O threads
# and nginx's workers follow the CPUs it may use.
set -euo pipefail
cd "$(dirname "$0")/../.."
DURATION=${DURATION:-10s}
BIN=${AUTHGAUGE_BIN:-build/authgauge}
COST=${BCRYPT_COST:-10}
missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || missing+=(nginx-light)
command -v htpasswd >/dev/null || missing+=(apache2-utils)
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # The package starts its default site; this run needs only its own.
  if [[ " ${missing[*]} " == *" nginx-light "* ]]; then
    invoke-rc.d nginx stop >/dev/null 2>&1 || true
  fi
fi

tmp=$(mktemp -d)
chmod 755 "$tmp"  # nginx's workers read the page as www-data
# OpenSSL's own defaults for the servers and every client: a machine's
# openssl.cnf (its preferred groups, say) must not decide what is measured.
: > "$tmp/openssl.cnf"
export OPENSSL_CONF=$tmp/openssl.cnf
pids=()  # the exporters started
# Ends the exporters and nginx, and only then removes their directory: a
# running exporter would make its log directory again.
cleanup() {
  local nginx=""
  [[ -f $tmp/nginx.pid ]] && nginx=$(cat "$tmp/nginx.pid")
  if ((${#pids[@]})); then
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
  fi
  if [[ -n $nginx ]] && kill "$nginx" 2>/dev/null; then
    # nginx runs as a daemon, not a child of this shell: wait for it to go.
    for _ in $(seq 100); do kill -0 "$nginx" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# One P-256 certificate for both servers.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$tmp/server.key" -out "$tmp/server.crt" 2>/dev/null
password=bench-password
hash=$(htpasswd -nbBC "$COST" "" "$password" | tr -d ':\n')
auth="Authorization: Basic $(printf 'prometheus:%s' "$password" | base64)"

exporter() {  # name web-yaml: starts one in this shell; its port in $started
  started=$(port)
  printf '%s' "$2" > "$tmp/$1.web.yml"
  printf 'address: 127.0.0.1\nport: %s\nweb_config_file: %s\nlog:\n  level: warn\n  log_path: %s/%s.log\n' \
    "$started" "$tmp/$1.web.yml" "$tmp" "$1" > "$tmp/$1.yaml"
  # In a session of its own, as nginx's daemon and a service run: the
  # scheduler shares the CPUs between sessions first, and one shared with the
  # clients would be counted against the exporter.
  setsid "$BIN" -c "$tmp/$1.yaml" >/dev/null 2>&1 &
  pids+=($!)
}
tls_yaml=$(printf 'tls_server_config:\n  cert_file: %s\n  key_file: %s\n' "$tmp/server.crt" "$tmp/server.key")
exporter tls "$tls_yaml"
p_tls=$started
exporter plain ""
p_plain=$started
exporter auth "$(printf 'basic_auth_users:\n  prometheus: %s\n' "$hash")"
p_auth=$started
sleep 1

# nginx: the exporter's own landing page, as a file, with the same type.
mkdir -m 755 "$tmp/www"
curl -sk "https://127.0.0.1:$p_tls/" > "$tmp/www/index.html"
chmod 644 "$tmp/www/index.html"
p_nginx=$(port)
cat > "$tmp/nginx.conf" <<CONF
worker_processes $(nproc);  # what auto is on a machine of these CPUs
daemon on;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$p_nginx ssl;
    ssl_certificate $tmp/server.crt;
    ssl_certificate_key $tmp/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location = / {
      root $tmp/www;
      default_type "text/html; charset=utf-8";
      try_files /index.html =404;
    }
  }
}
CONF
nginx -p "$tmp" -c "$tmp/nginx.conf"
sleep 0.5
# The same page from both, or the comparison means nothing.
cmp -s <(curl -sk "https://127.0.0.1:$p_tls/") <(curl -sfk "https://127.0.0.1:$p_nginx/") || {
  echo "nginx does not serve the exporter's page" >&2; exit 1; }

bench() {  # title url [wrk args...]
  local title=$1 url=$2; shift 2
  echo "== $title"
  wrk -t2 -c50 -d"$DURATION" --latency "$@" "$url" | grep -E 'Requests/sec|^ +50%|^ +99%|Non-2xx|errors'
}
echo "authgauge $(git rev-parse --short HEAD 2>/dev/null || true), $(nginx -v 2>&1 | sed 's/.*: //'), $(openssl version)"
bench "TLS handshakes/s, resumed (wrk): authgauge" "https://127.0.0.1:$p_tls/" -H "Connection: close"
bench "TLS handshakes/s, resumed (wrk): nginx" "https://127.0.0.1:$p_nginx/" -H "Connection: close"
cpu_ticks() {  # pids...: their user and system time together, in clock ticks
  local t=0 p u s
  for p in "$@"; do
    read -r u s < <(awk '{print $14, $15}' "/proc/$p/stat")
    t=$((t + u + s))
  done
  echo "$t"
}
nginx_workers=$(pgrep -P "$(cat "$tmp/nginx.pid")" | tr '\n' ' ')
full50() {  # title port pids...: 50 clients of full handshakes at once
  local title=$1 port=$2; shift 2
  local before after n secs clients=()
  echo "== $title"
  mkdir -p "$tmp/st"
  before=$(cpu_ticks "$@")
  for i in $(seq 50); do
    openssl s_time -connect "127.0.0.1:$port" -new -time "${DURATION%s}" > "$tmp/st/$i" 2>/dev/null &
    clients+=($!)
  done
  wait "${clients[@]}"
  after=$(cpu_ticks "$@")
  read -r n secs < <(cat "$tmp/st"/* | awk '/connections in .* real seconds/{n += $1; s += $4} END{print n, s / 50}')
  rm -rf "$tmp/st"
  awk -v n="$n" -v s="$secs" -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN{printf "%.0f full handshakes/s, server CPU %.0f us a handshake\n", n / s, t / hz * 1e6 / n}'
}
# setsid runs the exporter in the same process (not a group leader here).
[[ $(readlink "/proc/${pids[0]}/exe") == "$(realpath "$BIN")" ]] ||
  { echo "no exporter at ${pids[0]}" >&2; exit 1; }
full50 "full TLS handshakes, 50 clients: authgauge" "$p_tls" "${pids[0]}"
# shellcheck disable=SC2086
full50 "full TLS handshakes, 50 clients: nginx" "$p_nginx" $nginx_workers
handshakes() {  # title port: one connection at a time, a full handshake each
  echo "== $1"
  openssl s_time -connect "127.0.0.1:$2" -new -time "${DURATION%s}" 2>/dev/null |
    grep 'connections in .* real seconds' | awk '{printf "%.0f handshakes/s (one at a time)\n", $1 / $4}'
}
handshakes "sequential TLS handshakes: authgauge" "$p_tls"
handshakes "sequential TLS handshakes: nginx" "$p_nginx"
bench "kept-alive TLS requests/s: authgauge" "https://127.0.0.1:$p_tls/"
bench "kept-alive TLS requests/s: nginx" "https://127.0.0.1:$p_nginx/"
echo "== first authenticated request (bcrypt cost $COST, not cached yet)"
curl -s -o /dev/null -H "$auth" -w 'total %{time_total}s, status %{http_code}\n' "http://127.0.0.1:$p_auth/"
curl -s -o /dev/null -H "$auth" -w 'next: total %{time_total}s, status %{http_code}\n' "http://127.0.0.1:$p_auth/"
# Alternated, so that both see the same background load.
for round in 1 2; do
  bench "plain HTTP, no authentication ($round)" "http://127.0.0.1:$p_plain/" -H "$auth"
  bench "plain HTTP, basic authentication, cached ($round)" "http://127.0.0.1:$p_auth/" -H "$auth"
done
