#!/usr/bin/env bash
# The Debian package on a booted Debian 12: debootstraps a minimal bookworm with
# systemd and an OpenSSH server into build/system/ (kept, and reused while its
# mirror and package list stay the same), boots it with systemd-nspawn on a
# throw-away overlay (so every run starts from the same system), and runs
# tests/system/test_box.py against the real service, its journal and real SSH
# logins inside it. Needs root and a machine that lets systemd-nspawn boot a
# container; where it cannot, this fails rather than passing untested.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
dir=$top/build/system
rootfs=$dir/bookworm
mkdir -p "$dir"

say() { echo "system: $*" >&2; }
die() {
  say "$*"
  exit 1
}

[[ $(id -u) == 0 ]] || die "needs root: debootstrap and systemd-nspawn run as root"
deb=$(scripts/package.sh | tail -n 1)

# The mirror that the host's own apt sources use for Debian itself.
mirror=${AG_BOX_MIRROR:-}
if [[ -z $mirror ]]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v '^[[:space:]]*#' |
    grep -oE '(https?|file):[^ ]*/debian/?( |$)' | head -n 1 | tr -d ' ') || true
fi
mirror=${mirror:-http://deb.debian.org/debian}

# systemd as PID 1, the OpenSSH server and client (sshpass types the
# password), the tools of the README's TLS steps, and what the package
# depends on (its first choice where it names alternatives).
include=(systemd systemd-sysv dbus libsystemd0 openssh-server openssh-client sshpass
  ca-certificates curl openssl ssl-cert apache2-utils procps)
mapfile -t depends < <(dpkg-deb --field "$deb" Depends | tr ',' '\n' |
  sed -E 's/\|.*//; s/\(.*\)//; s/[[:space:]]//g' | grep .)
include=($(printf '%s\n' "${include[@]}" "${depends[@]}" | sort -u))
stamp="bookworm minbase $mirror ${include[*]}"

if [[ ! -d $rootfs || $(cat "$dir/bookworm.stamp" 2>/dev/null) != "$stamp" ]]; then
  say "debootstrap bookworm from $mirror"
  rm -rf "$rootfs" "$rootfs.new" "$dir/bookworm.stamp"
  start=$SECONDS
  if ! timeout 900 debootstrap --variant=minbase --include="$(
    IFS=,
    echo "${include[*]}"
  )" bookworm "$rootfs.new" "$mirror" >"$dir/debootstrap.log" 2>&1; then
    tail -n 20 "$dir/debootstrap.log" >&2
    die "debootstrap failed (log: $dir/debootstrap.log)"
  fi
  rm -f "$rootfs.new"/var/cache/apt/archives/*.deb
  # A host name that resolves, as an installed Debian has it: the README's
  # certificate recipe names the host by `hostname --fqdn`.
  echo box >"$rootfs.new/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\tbox.authgauge.test box\n' >"$rootfs.new/etc/hosts"
  mv "$rootfs.new" "$rootfs"
  echo "$stamp" >"$dir/bookworm.stamp"
  say "debootstrap took $((SECONDS - start)) s"
fi

nspawn=""
box_pid=""
cleanup() {
  if [[ -n $nspawn ]] && kill -0 "$nspawn" 2>/dev/null; then
    if [[ -n $box_pid ]]; then
      timeout 20 nsenter -t "$box_pid" -a systemctl poweroff >/dev/null 2>&1 || true
    fi
    for _ in $(seq 100); do
      kill -0 "$nspawn" 2>/dev/null || break
      sleep 0.2
    done
    if kill -0 "$nspawn" 2>/dev/null; then
      say "the container did not power off: killing it"
      [[ -n $box_pid ]] && kill -KILL "$box_pid" 2>/dev/null
      kill -KILL "$nspawn" 2>/dev/null
    fi
  fi
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The machine's name is this run's, so that runs from several checkouts do
# not share the folder systemd-nspawn keeps in /run for it.
machine=authgauge-box-$$
# systemd-nspawn, not timeout(1), is the background job: its children are the container.
timeout --kill-after=10 1200 systemd-nspawn --boot --register=no --keep-unit \
  --private-network --volatile=overlay --machine="$machine" -D "$rootfs" \
  --bind-ro="$deb:/srv/$(basename "$deb")" </dev/null >"$dir/console.log" 2>&1 &
watchdog=$!
start=$SECONDS
state=""
while ((SECONDS - start < 90)); do
  if ! kill -0 "$watchdog" 2>/dev/null; then
    tail -n 20 "$dir/console.log" >&2
    die "systemd-nspawn exited: the container did not boot (console: $dir/console.log)"
  fi
  nspawn=${nspawn:-$(pgrep -P "$watchdog" -x systemd-nspawn || true)}
  [[ -n $nspawn ]] && box_pid=${box_pid:-$(pgrep -P "$nspawn" -x systemd || true)}
  if [[ -n $box_pid ]]; then
    state=$(timeout 10 nsenter -t "$box_pid" -a systemctl is-system-running 2>/dev/null || true)
    [[ $state == running || $state == degraded ]] && break
  fi
  sleep 0.5
done
if [[ $state != running && $state != degraded ]]; then
  tail -n 20 "$dir/console.log" >&2
  die "the container's systemd did not come up within 90 s (state: ${state:-none})"
fi
say "booted in $((SECONDS - start)) s ($state)"

report=$dir/report.txt
rm -f "$report"
AG_BOX_PID=$box_pid AG_BOX_DEB=/srv/$(basename "$deb") AG_BOX_REPORT=$report \
  timeout 900 /usr/bin/python3 -m pytest -q -rxX -p no:cacheprovider tests/system/test_box.py
cat "$report" >&2
