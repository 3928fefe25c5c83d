#!/usr/bin/env bash
# Builds the release binary build/authgauge (scripts/test.sh builds the rest).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${AUTHGAUGE_VERSION:+-DAUTHGAUGE_VERSION="$AUTHGAUGE_VERSION"} >/dev/null
cmake --build build --target authgauge
