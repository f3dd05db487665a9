#!/usr/bin/env bash
# Fetches cpp-httplib (the HTTP server of `tavikcan web`) for the MinGW-w64 cross builds:
# Debian ships it for the host only, as a shared library; its source package holds the
# upstream single header, which builds as it is for Windows. The sources come from Debian's
# own source package, fetched with apt through a private configuration (apt checks the
# signed Release file and the tarballs' checksums; the system's apt sources stay as they are).
#
#   bash scripts/mingw-httplib.sh [output folder]     # default: build/mingw-httplib
#
# The result: <output>/include/httplib.h and <output>/VERSION naming the source package.
# The Windows presets look there (TAVIKCAN_MINGW_HTTPLIB_ROOT). A second run with the
# result in place does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/debian-source.sh
. scripts/debian-source.sh

output="$(realpath -m "${1:-build/mingw-httplib}")"
if [ -s "$output/VERSION" ] && [ -s "$output/include/httplib.h" ]; then
    echo "cpp-httplib for MinGW: $(cat "$output/VERSION") (already in $output)"
    exit 0
fi

work="$output/.work"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

debian_fetch_source cpp-httplib "$work"
mkdir -p "$output/include"
cp "$work/src/httplib.h" "$output/include/httplib.h"
cp "$work/VERSION" "$output/VERSION"
echo "cpp-httplib for MinGW: $(cat "$output/VERSION") (from $(cat "$work/SUITE")) in $output"
