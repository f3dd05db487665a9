#!/usr/bin/env bash
# Builds yaml-cpp (the YAML parser of the master library's network file reader) for the
# MinGW-w64 cross builds, which Debian ships only for the host. The sources come from
# Debian's own source package, fetched with apt through a private configuration: apt
# checks the signed Release file and the checksums of the tarballs, and the system's apt
# sources stay as they are. Only the static library is built: no tests, tools or contrib.
#
#   bash scripts/mingw-yaml-cpp.sh [output folder]     # default: build/mingw-yaml-cpp
#
# The result, per architecture: <output>/<arch>/include/yaml-cpp/, <arch>/lib/libyaml-cpp.a
# and yaml-cpp's CMake package under <arch>/lib/cmake/yaml-cpp (or <arch>/share/cmake);
# <output>/VERSION names the source package used. The Windows presets look there
# (TAVIKCAN_MINGW_YAML_CPP_ROOT). A second run with the result in place does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/debian-source.sh
. scripts/debian-source.sh

output="$(realpath -m "${1:-build/mingw-yaml-cpp}")"
architectures=(i686 x86_64)
toolchains="$(pwd)/cmake/toolchains"

complete() {
    local arch
    [ -s "$output/VERSION" ] || return 1
    for arch in "${architectures[@]}"; do
        [ -s "$output/$arch/lib/libyaml-cpp.a" ] && [ -s "$output/$arch/include/yaml-cpp/yaml.h" ] &&
            [ -n "$(find "$output/$arch" -name yaml-cpp-config.cmake -print -quit)" ] || return 1
    done
}
if complete; then
    echo "yaml-cpp for MinGW: $(cat "$output/VERSION") (already built in $output)"
    exit 0
fi

for tool in cmake ninja i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null || { echo "error: $tool not found" >&2; exit 1; }
done
work="$output/.work"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

debian_fetch_source yaml-cpp "$work"
fetched="$(cat "$work/SUITE")"
version="$(cat "$work/VERSION")"

# The library alone, static, with the project's toolchain files (the posix threading
# variant, as the project's own code). Every option name of 0.7 and 0.8 is given; an
# unknown one only makes cmake note it.
jobs="$(nproc)"
jobs=$((jobs > 8 ? 8 : jobs))
for arch in "${architectures[@]}"; do
    prefix="$output/$arch"
    rm -rf "$prefix"
    cmake -S "$work/src" -B "$work/build-$arch" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchains/mingw-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DYAML_BUILD_SHARED_LIBS=OFF \
        -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF \
        -DYAML_CPP_INSTALL=ON -DYAML_CPP_FORMAT_SOURCE=OFF \
        >"$work/configure-$arch.log" 2>&1 ||
        { cat "$work/configure-$arch.log" >&2; echo "error: yaml-cpp does not configure for $arch" >&2; exit 1; }
    cmake --build "$work/build-$arch" -j "$jobs" >"$work/build-$arch.log" 2>&1 ||
        { tail -n 40 "$work/build-$arch.log" >&2; echo "error: yaml-cpp does not build for $arch" >&2; exit 1; }
    cmake --install "$work/build-$arch" >"$work/install-$arch.log" 2>&1 ||
        { cat "$work/install-$arch.log" >&2; echo "error: yaml-cpp does not install for $arch" >&2; exit 1; }
done
echo "$version ($fetched)" >"$output/VERSION"
complete || { echo "error: the yaml-cpp build in $output is incomplete" >&2; exit 1; }
echo "yaml-cpp for MinGW: $version from $fetched, built in $output"
