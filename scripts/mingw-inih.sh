#!/usr/bin/env bash
# Builds libinih (the INI parser of the EDS reader) for the MinGW-w64 cross builds, which
# Debian ships only for the host. The sources come from Debian's own source package,
# fetched with apt through a private configuration: apt checks the signed Release file
# and the checksums of the tarballs, and the system's apt sources stay as they are.
#
#   bash scripts/mingw-inih.sh [output folder]     # default: build/mingw-inih
#
# The result, per architecture: <output>/<arch>/include/ini.h, <arch>/lib/libinih.a and
# <arch>/lib/pkgconfig/inih.pc; <output>/VERSION names the source package used. The
# Windows presets look there (TAVIKCAN_MINGW_INIH_ROOT). A second run with the result in
# place does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

output="$(realpath -m "${1:-build/mingw-inih}")"
architectures=(i686 x86_64)

complete() {
    local arch
    [ -s "$output/VERSION" ] || return 1
    for arch in "${architectures[@]}"; do
        [ -s "$output/$arch/lib/libinih.a" ] && [ -s "$output/$arch/include/ini.h" ] &&
            [ -s "$output/$arch/lib/pkgconfig/inih.pc" ] || return 1
    done
}
if complete; then
    echo "libinih for MinGW: $(cat "$output/VERSION") (already built in $output)"
    exit 0
fi

for tool in apt-get dpkg-source i686-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc-posix \
            i686-w64-mingw32-ar x86_64-w64-mingw32-ar; do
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

# fetch_source <suite>: downloads and unpacks the libinih source package of the suite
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
    (cd "$apt_dir/download" && "${apt[@]}" source --download-only libinih) \
        >"$apt_dir/source.log" 2>&1 || return 1
    local dsc
    dsc="$(ls "$apt_dir"/download/libinih_*.dsc 2>/dev/null | head -n 1)"
    [ -n "$dsc" ] || return 1
    # The .dsc's checksums were checked by apt; unpacking runs no code of the package.
    dpkg-source --no-check -x "$dsc" "$work/src" >"$apt_dir/unpack.log" 2>&1 || return 1
    basename "$dsc" .dsc | sed 's/^libinih_/libinih /' >"$work/VERSION"
    echo "$suite" >"$work/SUITE"
}

suites=("$host_suite")
[ "$host_suite" = trixie ] || suites+=(trixie)
fetched=""
for suite in "${suites[@]}"; do
    [ -n "$suite" ] || continue
    if fetch_source "$suite"; then
        fetched="$suite"
        break
    fi
    echo "libinih: the source package of $suite could not be fetched from $mirror" \
         "($(grep -h '^E:' "$work/apt-$suite/"*.log 2>/dev/null | head -n 1))" >&2
    rm -rf "$work/src"
done
[ -n "$fetched" ] || { echo "error: no libinih source package could be fetched" >&2; exit 1; }
version="$(cat "$work/VERSION")"

# ini.c alone, with ini.h's defaults, as Debian's own build (meson's defaults): the same
# behaviour as the host's libinih, which the native builds use.
for arch in "${architectures[@]}"; do
    prefix="$output/$arch"
    rm -rf "$prefix"
    mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$work/obj-$arch"
    "$arch-w64-mingw32-gcc-posix" -O2 -c "$work/src/ini.c" \
        -o "$work/obj-$arch/ini.o"
    rm -f "$prefix/lib/libinih.a"
    "$arch-w64-mingw32-ar" rcs "$prefix/lib/libinih.a" "$work/obj-$arch/ini.o"
    cp "$work/src/ini.h" "$prefix/include/ini.h"
    cat >"$prefix/lib/pkgconfig/inih.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: inih
Description: simple .INI file parser (MinGW-w64 $arch, static, from Debian's $version)
Version: ${version#libinih }
Libs: -L\${libdir} -linih
Cflags: -I\${includedir}
EOF
done
# The sources stay beside the result, for reference (what the build runs).
rm -rf "$output/source"
mv "$work/src" "$output/source"
echo "$version ($fetched)" >"$output/VERSION"
echo "libinih for MinGW: $version from $fetched, built in $output"
