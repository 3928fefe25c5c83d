#!/usr/bin/env bash
# Builds the Debian package authgauge_<version>_<arch>.deb in build-pkg/ (a
# Release build of the binary alone, installed under /usr) and prints its path
# on the last line. AUTHGAUGE_VERSION=x.y.z sets the version, as for
# scripts/build.sh; --clean starts from an empty build-pkg/.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-pkg
if [[ ${1:-} == --clean ]]; then
  rm -rf "$dir"
fi
# Debian's hardening flags (stack protector, fortified functions, read-only
# relocations, immediate binding), as a Debian package build would use.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Every setting is given, so whatever configured build-pkg/ before cannot leak
# into the package (a sanitizer, tests, another prefix).
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DAG_TESTS=OFF -DAG_SANITIZE=OFF -DAG_TSAN=OFF -DAG_FUZZ=OFF \
  -DAUTHGAUGE_VERSION="${AUTHGAUGE_VERSION:-1.0.0}" >/dev/null
cmake --build "$dir" >&2
rm -rf "$dir/_CPack_Packages" "$dir"/authgauge_*.deb
# dpkg-shlibdeps reads the binary's libraries, and cpack talks about each step.
(cd "$dir" && cpack -G DEB) >&2
debs=("$PWD/$dir"/authgauge_*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  echo "package.sh: expected one authgauge_*.deb in $dir, found: ${debs[*]}" >&2
  exit 1
fi
echo "${debs[0]}"
