#!/usr/bin/env bash
# Installs the Debian packages that building and running authgauge need;
# with --tests, also those that its tests need (scripts/test.sh passes it).
set -euo pipefail
PACKAGES=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libprotobuf-dev protobuf-compiler golang-github-prometheus-client-model-dev
  zlib1g-dev libzstd-dev libfmt-dev libyaml-dev libsystemd-dev libssl-dev libcrypt-dev
  procps
)
TEST_PACKAGES=(
  googletest libgtest-dev
  clang libclang-rt-14-dev
  python3 python3-pytest python3-protobuf python3-zstandard python3-prometheus-client
  man-db zsh bash-completion
  chromium fonts-liberation
  systemd systemd-journal-remote prometheus lintian dpkg-dev file
  apache2-utils openssl curl
  # The package depends on it; its install test installs the package.
  ssl-cert
  # tests/system/run.sh boots a debootstrapped Debian 12 with the package.
  systemd-container debootstrap
)
if [[ ${1:-} == --tests ]]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
