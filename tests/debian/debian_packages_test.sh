#!/usr/bin/env bash
# The Debian packages of the build, used the way an administrator and a developer would,
# without installing them on this machine:
#
#   bash debian_packages_test.sh CASE
#
# "packages" makes them with cpack from the build (cmake/TavikCanDebianPackages.cmake)
# and unpacks them all into one empty folder (dpkg-deb -x), as an install at / would lay
# them out; every other case uses those packages and that folder. Programs of the folder
# and consumers built against it run with a clean environment (env -i, PATH=/usr/bin:/bin
# only): no LD_LIBRARY_PATH, the RUNPATHs of the packaged files have to reach.
#
# The settings come from tests/debian/CMakeLists.txt as DEB_TEST_* variables. As in
# tests/install: each case writes only in a folder of its own (<work folder>/CASE.XXXXXX,
# removed when the case passes, kept when it fails), and the packages (<work folder>/tree)
# are made by "packages" under an exclusive lock, while every other case holds a shared
# one.
set -euo pipefail

case_name="${1:?usage: debian_packages_test.sh CASE}"
build="$DEB_TEST_BUILD_DIR"
source_dir="$DEB_TEST_SOURCE_DIR"
cmake="$DEB_TEST_CMAKE"
libdir="$DEB_TEST_LIBDIR"
version="$DEB_TEST_VERSION"
tree="$DEB_TEST_WORK_DIR/tree"
debs="$tree/debs"
root="$tree/root"
consumers="$source_dir/../install"
consumer_cxxflags="$DEB_TEST_CXXFLAGS -Wall -Wextra -Wpedantic -Werror"

runtime_package="libtavikcan$DEB_TEST_SOVERSION"
development_package="libtavikcan-dev"
driver_package="tavikcan-open-driver"
tools_package="tavikcan-tools"
packages=("$runtime_package" "$development_package" "$driver_package" "$tools_package")

fail() {
    echo "FAILED: $*" >&2
    [ -z "${work:-}" ] || echo "(the case's files are in $work)" >&2
    exit 1
}

case "$case_name" in
*[!a-z-]* | "") fail "bad case name '$case_name'" ;;
esac
for program in dpkg dpkg-deb dpkg-query readelf lintian; do
    command -v "$program" >/dev/null ||
        fail "no $program on this machine (scripts/setup.sh installs what the tests need)"
done
mkdir -p "$DEB_TEST_WORK_DIR"
exec 9>"$DEB_TEST_WORK_DIR/tree.lock"
if [ "$case_name" = packages ]; then
    flock --exclusive --timeout 600 9 || fail "the packages stayed in use for 600 s"
else
    flock --shared --timeout 600 9 || fail "the packages stayed locked for 600 s"
    [ -d "$root" ] || fail "no unpacked packages in $root (the case \"packages\" makes them)"
fi
work="$(mktemp -d "$DEB_TEST_WORK_DIR/$case_name.XXXXXX")"
arch="$(dpkg --print-architecture)"

clean_env() {
    env -i PATH=/usr/bin:/bin "$@"
}

# run_clean <output file> <command>...: runs the command with a clean environment,
# shows its output, fails the case on a non-zero exit.
run_clean() {
    local out="$1" status=0
    shift
    echo "+ $*"
    clean_env "$@" >"$out" 2>&1 || status=$?
    cat "$out"
    [ "$status" -eq 0 ] || fail "$1 exited with $status"
}

expect_line() {
    grep -qxF -- "$2" "$1" || fail "no line \"$2\" in the output of $(basename "$1" .out)"
}

deb_of() {
    echo "$debs/${1}_${version}_${arch}.deb"
}

# The files and symbolic links of a package, one path a line without the leading "./".
package_files() {
    dpkg-deb --fsys-tarfile "$(deb_of "$1")" | tar -t | sed -n 's|^\./||; /\/$/d; /./p' | sort
}

# The package names of a relation field (Depends, Recommends), one a line, with their
# version constraint: "libtavikcan1 (= 1.0.0)".
relations() {
    dpkg-deb -f "$(deb_of "$1")" "$2" | sed 's/[,|]/\n/g' | sed 's/^ *//; s/ *$//; /^$/d'
}

# The Debian package that owns a file of this machine, without its architecture.
owner_of() {
    local path candidates=("$1" "$(realpath "$1")")
    case "$1" in
    /usr/*) candidates+=("${1#/usr}") ;;
    *) candidates+=("/usr$1") ;;
    esac
    for path in "${candidates[@]}"; do
        if owner="$(dpkg-query --search "$path" 2>/dev/null)"; then
            echo "${owner%%:*}"
            return 0
        fi
    done
    return 1
}

build_consumer() {
    rm -rf "$2"
    clean_env "$cmake" -S "$consumers/$1" -B "$2" -G "$DEB_TEST_GENERATOR" \
        "-DCMAKE_MAKE_PROGRAM=$DEB_TEST_MAKE_PROGRAM" \
        "-DCMAKE_PREFIX_PATH=$root/usr" \
        "-DCMAKE_CXX_COMPILER=$DEB_TEST_CXX" \
        "-DCMAKE_CXX_FLAGS=$consumer_cxxflags" \
        "-DCMAKE_EXE_LINKER_FLAGS=$DEB_TEST_LDFLAGS" >"$2.configure.out" 2>&1 ||
        { cat "$2.configure.out"; fail "configuring $1 against $root/usr"; }
    clean_env "$cmake" --build "$2" >"$2.build.out" 2>&1 ||
        { cat "$2.build.out"; fail "building $1 against $root/usr"; }
}

installed_driver() {
    echo "$(realpath "$root")/usr/$libdir/libTavikCANOpen.so"
}

case "$case_name" in
packages)
    rm -rf "$tree"
    mkdir -p "$debs" "$root"
    "$DEB_TEST_CPACK" --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.out" 2>&1 ||
        { cat "$work/cpack.out"; fail "cpack"; }
    mv "$work/cpack"/*.deb "$debs/"
    for package in "${packages[@]}"; do
        [ -f "$(deb_of "$package")" ] || { ls "$debs"; fail "cpack made no $(basename "$(deb_of "$package")")"; }
        dpkg-deb -x "$(deb_of "$package")" "$root"
    done
    made="$(find "$debs" -name '*.deb' | wc -l)"
    [ "$made" -eq "${#packages[@]}" ] || { ls "$debs"; fail "cpack made $made packages, not ${#packages[@]}"; }
    ;;

contents)
    # Nothing lost, nothing twice: the packages together hold exactly what a plain
    # `cmake --install` installs, each file in one package, beside their own copyright and
    # changelog.
    "$cmake" --install "$build" --prefix "$work/plain" >"$work/install.out" ||
        { cat "$work/install.out"; fail "cmake --install"; }
    (cd "$work/plain" && find . -type f -o -type l) | sed 's|^\./|usr/|' | sort >"$work/installed.list"
    : >"$work/packaged.list"
    for package in "${packages[@]}"; do
        package_files "$package" >"$work/$package.list"
        for file in copyright changelog.gz; do
            grep -qxF "usr/share/doc/$package/$file" "$work/$package.list" ||
                fail "$package has no /usr/share/doc/$package/$file"
        done
        grep -vxE "usr/share/doc/$package/(copyright|changelog\.gz)" "$work/$package.list" \
            >>"$work/packaged.list" || true
    done
    if twice="$(sort "$work/packaged.list" | uniq -d | grep .)"; then
        fail "files in more than one package:"$'\n'"$twice"
    fi
    sort -o "$work/packaged.list" "$work/packaged.list"
    diff -u "$work/installed.list" "$work/packaged.list" >"$work/difference.out" ||
        { cat "$work/difference.out"; fail "the packages differ from what cmake --install installs (- installed only, + packaged only)"; }

    # Where each kind of file belongs: <package>|<extended regular expression>. Each
    # pattern matches some file, and only files of its package.
    placements=(
        "$runtime_package|^usr/$libdir/libtavikcan\.so\.[0-9]"
        "$development_package|^usr/$libdir/libtavikcan\.so$"
        "$development_package|^usr/include/tavikcan/"
        "$development_package|^usr/$libdir/cmake/TavikCan/"
        "$development_package|^usr/$libdir/pkgconfig/tavikcan\.pc$"
        "$development_package|\.a$"
        "$driver_package|^usr/$libdir/libTavikCANOpen\.so$"
        "$tools_package|^usr/bin/"
        "$tools_package|^usr/share/tavikcan/(eds|networks)/"
    )
    for placement in "${placements[@]}"; do
        package="${placement%%|*}"
        pattern="${placement#*|}"
        grep -qE "$pattern" "$work/$package.list" || fail "$package has no file matching $pattern"
        for other in "${packages[@]}"; do
            [ "$other" != "$package" ] || continue
            if stray="$(grep -E "$pattern" "$work/$other.list")"; then
                fail "$other has files that belong in $package:"$'\n'"$stray"
            fi
        done
    done
    ;;

depends)
    # Every version is the project's; our packages name each other with exactly it; and
    # each shared library an ELF file of a package links is a dependency of that package:
    # ours with the exact version, the system's by the package that owns it here.
    for package in "${packages[@]}"; do
        [ "$(dpkg-deb -f "$(deb_of "$package")" Version)" = "$version" ] ||
            fail "$package is not version $version"
        package_files "$package" >"$work/$package.list"
    done
    expected=(
        "$development_package|Depends|$runtime_package (= $version)"
        "$tools_package|Depends|$runtime_package (= $version)"
        "$tools_package|Depends|$driver_package (= $version)"
        "$runtime_package|Recommends|$driver_package (= $version)"
    )
    for relation in "${expected[@]}"; do
        IFS='|' read -r package field wanted <<<"$relation"
        relations "$package" "$field" | grep -qxF "$wanted" ||
            fail "$package: $field lacks \"$wanted\" ($(dpkg-deb -f "$(deb_of "$package")" "$field"))"
    done
    for package in "${packages[@]}"; do
        relations "$package" Depends | sed 's/ .*//' >"$work/$package.depends"
        while read -r file; do
            path="$root/$file"
            if [ ! -f "$path" ] || [ -L "$path" ]; then
                continue
            fi
            [ "$(head -c 4 "$path" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
            readelf -d "$path" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' >"$work/needed"
            [ -s "$work/needed" ] || continue
            clean_env ldd "$path" >"$work/ldd.out" 2>&1 || { cat "$work/ldd.out"; fail "ldd $file"; }
            while read -r needed; do
                resolved="$(sed -n "s|^[[:space:]]*$needed => \(/[^ ]*\) .*|\1|p" "$work/ldd.out")"
                # The dynamic loader itself is listed by its path alone.
                [ -n "$resolved" ] ||
                    resolved="$(sed -n "s|^[[:space:]]*\(/[^ ]*/$needed\) (.*|\1|p" "$work/ldd.out")"
                [ -n "$resolved" ] || { cat "$work/ldd.out"; fail "$file: $needed is not found"; }
                case "$(realpath "$resolved")" in
                "$(realpath "$root")"/*)
                    owner=""
                    relative="$(realpath --relative-to="$root" "$resolved")"
                    for other in "${packages[@]}"; do
                        if grep -qxF "$relative" "$work/$other.list"; then
                            owner="$other"
                        fi
                    done
                    [ -n "$owner" ] || fail "$file: $needed resolves to $resolved, in none of the packages"
                    [ "$owner" = "$package" ] || relations "$package" Depends | grep -qxF "$owner (= $version)" ||
                        fail "$package: $file links $needed of $owner, but Depends lacks \"$owner (= $version)\""
                    ;;
                *)
                    owner="$(owner_of "$resolved")" || fail "$file: no package of this machine owns $resolved"
                    grep -qxF "$owner" "$work/$package.depends" ||
                        fail "$package: $file links $needed of $owner, but Depends lacks it ($(dpkg-deb -f "$(deb_of "$package")" Depends))"
                    ;;
                esac
            done <"$work/needed"
        done <"$work/$package.list"
    done
    # The static libraries of the development package: what they link comes from
    # pkg-config modules and CMake packages (their TavikCan*Dependencies.cmake files say
    # which); the packages that own those here are its dependencies.
    cmake_dir="$root/usr/$libdir/cmake/TavikCan"
    sed -n 's/.*IMPORTED_TARGET "\([^"]*\)".*/\1/p' "$cmake_dir"/TavikCan*Dependencies.cmake | sort -u >"$work/modules"
    sed -n 's/.*find_package(\([A-Za-z0-9_.+-]*\) CONFIG.*/\1/p' "$cmake_dir"/TavikCan*Dependencies.cmake | sort -u >"$work/cmake-packages"
    [ -s "$work/modules" ] || fail "the development package's CMake files name no pkg-config module"
    while read -r module; do
        pc="$(pkg-config --variable=pcfiledir "$module")/$module.pc" || fail "pkg-config knows no $module"
        owner="$(owner_of "$pc")" || fail "no package of this machine owns $pc"
        grep -qxF "$owner" "$work/$development_package.depends" ||
            fail "$development_package: its static libraries need $module of $owner, but Depends lacks it"
    done <"$work/modules"
    while read -r name; do
        dir="$(sed -n "s|^$name""_DIR:PATH=||p" "$build/CMakeCache.txt")"
        [ -n "$dir" ] || continue
        config="$(find "$dir" -maxdepth 1 -name '*onfig.cmake' | sort | head -n 1)"
        owner="$(owner_of "$config")" || fail "no package of this machine owns $config"
        grep -qxF "$owner" "$work/$development_package.depends" ||
            fail "$development_package: its static libraries need $name of $owner, but Depends lacks it"
    done <"$work/cmake-packages"
    ;;

tool)
    run_clean "$work/version.out" "$root/usr/bin/tavikcan" --version
    grep -qF "$version" "$work/version.out" || fail "tavikcan --version does not name $version"
    run_clean "$work/sim-version.out" "$root/usr/bin/tavikcan-sim" --version
    grep -qF "$version" "$work/sim-version.out" || fail "tavikcan-sim --version does not name $version"
    # The embedded simulator through the packaged driver, found beside the packaged
    # library by its default name.
    run_clean "$work/demo.out" "$root/usr/bin/tavikcan" demo
    expect_line "$work/demo.out" "    driver file $(installed_driver)"
    ;;

find-package)
    build_consumer find_package_consumer "$work/find-package"
    run_clean "$work/find-package.out" "$work/find-package/load_default_driver"
    expect_line "$work/find-package.out" "driver $(installed_driver)"
    expect_line "$work/find-package.out" "tavikcan $version"
    ;;

sim-component)
    # The static simulator library and what it links, through the packaged CMake package.
    build_consumer sim_consumer "$work/sim-component"
    run_clean "$work/sim-component.out" "$work/sim-component/sim_consumer" \
        "$root/usr/share/tavikcan/eds/io_device_401.eds"
    expect_line "$work/sim-component.out" "driver $(installed_driver)"
    grep -qE "^node 6 device type 0x[0-9A-F]{8}$" "$work/sim-component.out" ||
        fail "no device type of node 6 (the EDS node)"
    ;;

pkg-config)
    # The .pc file takes its prefix from its own folder: PKG_CONFIG_PATH alone points
    # pkg-config into the unpacked tree.
    flags="$(clean_env PKG_CONFIG_PATH="$root/usr/$libdir/pkgconfig" pkg-config --cflags --libs tavikcan)" ||
        fail "pkg-config knows no tavikcan in $root"
    echo "pkg-config --cflags --libs tavikcan: $flags"
    include_dir="$(echo " $flags" | sed -n 's/.* -I\([^ ]*\).*/\1/p')"
    if [ -z "$include_dir" ] || [ "$(realpath "$include_dir")" != "$(realpath "$root/usr/include")" ]; then
        fail "pkg-config's -I is not $root/usr/include"
    fi
    # shellcheck disable=SC2086  # flags are words
    clean_env "$DEB_TEST_CXX" $consumer_cxxflags "$consumers/load_default_driver.cpp" \
        -o "$work/pkg-config-consumer" $flags $DEB_TEST_LDFLAGS \
        -Wl,--enable-new-dtags "-Wl,-rpath,$root/usr/$libdir" ||
        fail "compiling with pkg-config's flags for $root"
    run_clean "$work/pkg-config.out" "$work/pkg-config-consumer"
    expect_line "$work/pkg-config.out" "driver $(installed_driver)"
    ;;

lintian)
    # No error; each warning stated in the README with its reason.
    debs_list=()
    for package in "${packages[@]}"; do
        debs_list+=("$(deb_of "$package")")
    done
    status=0
    lintian --fail-on error --no-tag-display-limit "${debs_list[@]}" >"$work/lintian.out" 2>&1 || status=$?
    cat "$work/lintian.out"
    if grep -q '^E: ' "$work/lintian.out" || [ "$status" -ne 0 ]; then
        fail "lintian found errors (exit status $status)"
    fi
    readme="$source_dir/../../README.md"
    sed -n 's/^W: [^:]*: \([a-z0-9.+-]*\).*/\1/p' "$work/lintian.out" | sort -u >"$work/warnings"
    while read -r tag; do
        grep -qF "\`$tag\`" "$readme" || fail "lintian warns $tag, which the README does not list"
    done <"$work/warnings"
    ;;

*)
    fail "unknown case $case_name"
    ;;
esac
rm -rf "$work"
echo "passed: $case_name"
