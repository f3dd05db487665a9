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

for tool in apt-get dpkg-source cmake ninja i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null || { echo "error: $tool not found" >&2; exit 1; }
done
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -s "$keyring" ] || { echo "error: $keyring missing (package debian-archive-keyring)" >&2; exit 1; }

# The mirror of the system's own sources, so that the same network path is used.
mirror="$(grep -hoE 'https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list \
          /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1 | tr -d ' ' || true)"
if [ -z "$mirror" ]; then
    mirror="$(grep -hoE '^URIs: *https?://[^ ]+/debian/?$' /etc/apt/sources.list.d/*.sources \
              2>/dev/null | head -n 1 | sed 's/^URIs: *//' || true)"
fi
mirror="${mirror:-http://deb.debian.org/debian}"
host_suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"

work="$output/.work"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# fetch_source <suite>: downloads and unpacks the yaml-cpp source package of the suite
# into $work/src. Returns 1 when the suite's index or tarballs cannot be fetched.
fetch_source() {
    local suite="$1" apt_dir="$work/apt-$1"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
    printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$mirror" "$suite" \
        >"$apt_dir/sources.list"
    local apt=(apt-get -q -o "Dir::Etc::SourceList=$apt_dir/sources.list"
               -o Dir::Etc::SourceParts=/nonexistent -o "Dir::State::Lists=$apt_dir/lists"
               -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
    "${apt[@]}" update >"$apt_dir/update.log" 2>&1 || return 1
    (cd "$apt_dir/download" && "${apt[@]}" source --download-only yaml-cpp) \
        >"$apt_dir/source.log" 2>&1 || return 1
    local dsc
    dsc="$(ls "$apt_dir"/download/yaml-cpp_*.dsc 2>/dev/null | head -n 1)"
    [ -n "$dsc" ] || return 1
    # The .dsc's checksums were checked by apt; unpacking (with Debian's patches applied)
    # runs no code of the package.
    dpkg-source --no-check -x "$dsc" "$work/src" >"$apt_dir/unpack.log" 2>&1 || return 1
    basename "$dsc" .dsc | sed 's/^yaml-cpp_/yaml-cpp /' >"$work/VERSION"
}

# The host's own suite first: the same yaml-cpp as the native builds use.
suites=("$host_suite")
[ "$host_suite" = trixie ] || suites+=(trixie)
fetched=""
for suite in "${suites[@]}"; do
    [ -n "$suite" ] || continue
    if fetch_source "$suite"; then
        fetched="$suite"
        break
    fi
    echo "yaml-cpp: the source package of $suite could not be fetched from $mirror" \
         "($(grep -h '^E:' "$work/apt-$suite/"*.log 2>/dev/null | head -n 1))" >&2
    rm -rf "$work/src"
done
[ -n "$fetched" ] || { echo "error: no yaml-cpp source package could be fetched" >&2; exit 1; }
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
