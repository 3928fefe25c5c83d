#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests (plain, under ASan+UBSan and under TSan),
# bounded fuzzing runs, and the end-to-end tests against the built binary.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_RUNS=${FUZZ_RUNS:-20000}

scripts/setup.sh --tests
echo "== includes point down the floors"
/usr/bin/python3 scripts/check_floors.py
scripts/build.sh
cmake -S . -B build >/dev/null  # GoogleTest may have come just now
cmake --build build

echo "== unit tests"
ctest --test-dir build --output-on-failure -j2

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAG_SANITIZE=ON >/dev/null
cmake --build build-asan --target $(cd tests/unit && ls -d */ | sed 's|/||; s|^|unit_|')
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2

echo "== unit tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAG_TSAN=ON >/dev/null
cmake --build build-tsan --target $(cd tests/unit && ls -d */ | sed 's|/||; s|^|unit_|')
# Any report ends its test with a failure.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j2

echo "== fuzzing (${FUZZ_RUNS} runs per target)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAG_FUZZ=ON >/dev/null
targets=$(cd fuzz && ls fuzz_*.cpp | sed 's|\.cpp$||')
cmake --build build-fuzz --target $targets
corpus=""
trap 'rm -rf ${corpus:+"$corpus"}' EXIT  # a failed run leaves no copy behind
for t in $targets; do
  corpus=$(mktemp -d)
  cp -r "fuzz/corpus/${t#fuzz_}/." "$corpus/"
  max_len=4096
  if [[ $t == fuzz_request ]]; then
    # Heads up to and past the field (64 KiB) and head (1 MiB) limits, made
    # here rather than kept in the tree.
    max_len=1100000
    /usr/bin/python3 - "$corpus" <<'PY'
import pathlib, sys
d = pathlib.Path(sys.argv[1])
line = b"GET /metrics HTTP/1.1\r\nHost: x\r\n"
d.joinpath("field_value_65534").write_bytes(line + b"X-A: " + b"a" * 65534 + b"\r\n\r\n")
d.joinpath("field_name_70000").write_bytes(line + b"N" * 70000 + b": v\r\n\r\n")
big = line + b"".join(b"X-%d: %s\r\n" % (i, b"v" * 60000) for i in range(17))
d.joinpath("head_past_1MiB").write_bytes(big + b"X: " + b"v" * (1048577 - len(big) - 7) + b"\r\n\r\n")
PY
  fi
  echo "-- $t"
  "build-fuzz/fuzz/$t" -runs="$FUZZ_RUNS" -max_len=$max_len -rss_limit_mb=1024 "$corpus" 2>&1 | tail -n 2
  rm -rf "$corpus"
done

echo "== end-to-end tests"
/usr/bin/python3 -m pytest -q tests/e2e

echo "== the package on a booted Debian 12 (systemd-nspawn)"
tests/system/run.sh
