# Sourced by the scripts that build a library for the MinGW-w64 cross builds from Debian's
# own source package (mingw-inih.sh, mingw-yaml-cpp.sh): fetched with apt through a
# private configuration, so that apt checks the signed Release file and the checksums of
# the tarballs while the system's apt sources stay as they are.
#
#   debian_fetch_source PACKAGE WORK
#
# unpacks PACKAGE's source (Debian's patches applied; unpacking runs no code of the
# package) into WORK/src, writes "PACKAGE VERSION" to WORK/VERSION and the suite it came
# from to WORK/SUITE. The host's own suite is tried first (the same version as the native
# builds use), then trixie. Exits the script with a message when no suite has it.

debian_source_mirror() {
    local mirror
    # The mirror of the system's own sources, so that the same network path is used.
    mirror="$(grep -hoE 'https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list \
              /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1 | tr -d ' ' || true)"
    if [ -z "$mirror" ]; then
        mirror="$(grep -hoE '^URIs: *https?://[^ ]+/debian/?$' /etc/apt/sources.list.d/*.sources \
                  2>/dev/null | head -n 1 | sed 's/^URIs: *//' || true)"
    fi
    echo "${mirror:-http://deb.debian.org/debian}"
}

# debian_fetch_suite PACKAGE WORK SUITE MIRROR: 1 when the suite's index or tarballs
# cannot be fetched.
debian_fetch_suite() {
    local package="$1" work="$2" suite="$3" mirror="$4" apt_dir="$2/apt-$3"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
    printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$mirror" "$suite" \
        >"$apt_dir/sources.list"
    local apt=(apt-get -q -o "Dir::Etc::SourceList=$apt_dir/sources.list"
               -o Dir::Etc::SourceParts=/nonexistent -o "Dir::State::Lists=$apt_dir/lists"
               -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
    "${apt[@]}" update >"$apt_dir/update.log" 2>&1 || return 1
    (cd "$apt_dir/download" && "${apt[@]}" source --download-only "$package") \
        >"$apt_dir/source.log" 2>&1 || return 1
    local dsc
    dsc="$(ls "$apt_dir/download/${package}_"*.dsc 2>/dev/null | head -n 1)"
    [ -n "$dsc" ] || return 1
    # The .dsc's checksums were checked by apt.
    dpkg-source --no-check -x "$dsc" "$work/src" >"$apt_dir/unpack.log" 2>&1 || return 1
    basename "$dsc" .dsc | sed "s/^${package}_/${package} /" >"$work/VERSION"
    echo "$suite" >"$work/SUITE"
}

debian_fetch_source() {
    local package="$1" work="$2" tool suite mirror host_suite
    for tool in apt-get dpkg-source; do
        command -v "$tool" >/dev/null || { echo "error: $tool not found" >&2; exit 1; }
    done
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -s "$keyring" ] || { echo "error: $keyring missing (package debian-archive-keyring)" >&2; exit 1; }
    mirror="$(debian_source_mirror)"
    host_suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    local suites=("$host_suite")
    [ "$host_suite" = trixie ] || suites+=(trixie)
    for suite in "${suites[@]}"; do
        [ -n "$suite" ] || continue
        if debian_fetch_suite "$package" "$work" "$suite" "$mirror"; then
            return 0
        fi
        echo "$package: the source package of $suite could not be fetched from $mirror" \
             "($(grep -h '^E:' "$work/apt-$suite/"*.log 2>/dev/null | head -n 1))" >&2
        rm -rf "$work/src"
    done
    echo "error: no $package source package could be fetched" >&2
    exit 1
}
