#!/usr/bin/env bash
# Builds the Debian packages of TavikCan (cmake/TavikCanDebianPackages.cmake): a
# RelWithDebInfo build (the presets' build type, which the tests run; the packages are
# stripped) for /usr, so that the libraries go to Debian's multiarch folder, with Debian's
# hardening flags (dpkg-buildflags), without the tests and the benchmarks; then
# `cpack -G DEB`. The packages land in <build folder>/packages.
#
#   bash scripts/debian-packages.sh [BUILD FOLDER]     (default: build/debian)
#
# JOBS=<n> limits the build's parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debian}"
jobs="${JOBS:-$(nproc)}"
bash scripts/setup.sh

export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DTAVIKCAN_BUILD_TESTS=OFF \
    -DTAVIKCAN_BUILD_BENCHMARKS=OFF \
    "-DCMAKE_C_FLAGS=$cflags" \
    "-DCMAKE_CXX_FLAGS=$cxxflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
    "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags"
cmake --build "$build" -j "$jobs"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B packages)
echo "Debian packages in $build/packages:"
ls -1 "$build/packages"/*.deb
