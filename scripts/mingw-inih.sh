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
# shellcheck source=scripts/debian-source.sh
. scripts/debian-source.sh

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

for tool in i686-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc-posix \
            i686-w64-mingw32-ar x86_64-w64-mingw32-ar; do
    command -v "$tool" >/dev/null || { echo "error: $tool not found" >&2; exit 1; }
done
work="$output/.work"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

debian_fetch_source libinih "$work"
fetched="$(cat "$work/SUITE")"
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
