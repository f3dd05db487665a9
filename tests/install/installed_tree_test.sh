#!/usr/bin/env bash
# The installed tree, used the way a new user would, far from the build tree:
#
#   bash installed_tree_test.sh CASE
#
# "prefix" installs the build into a fresh folder and moves it elsewhere (nothing in
# the tree may name the folder it was installed to); every other case uses the moved
# tree. Programs of the tree and consumers built against it run with a clean
# environment (env -i, PATH=/usr/bin:/bin only): no LD_LIBRARY_PATH, no settings.
#
# The settings come from tests/install/CMakeLists.txt as INSTALL_TEST_* variables: the
# build folder, a work folder, the install directories, the compiler and the flags of
# the build (the sanitizer legs build the consumers with their sanitizer).
#
# The cases run at once (ctest -j), and two ctest runs of one build may overlap. So each
# case writes only in a folder of its own, made for this run (<work folder>/CASE.XXXXXX,
# removed when the case passes, kept when it fails), and the tree (<work folder>/tree) is
# made by "prefix" under an exclusive lock, while every other case holds a shared one:
# it is never replaced under a case that uses it.
set -euo pipefail

case_name="${1:?usage: installed_tree_test.sh CASE}"
build="$INSTALL_TEST_BUILD_DIR"
source_dir="$INSTALL_TEST_SOURCE_DIR"
cmake="$INSTALL_TEST_CMAKE"
libdir="$INSTALL_TEST_LIBDIR"
bindir="$INSTALL_TEST_BINDIR"
datadir="$INSTALL_TEST_DATADIR"
version="$INSTALL_TEST_VERSION"
tree="$INSTALL_TEST_WORK_DIR/tree"
prefix="$tree/moved/prefix"
# The consumers' own warnings are errors too: the installed headers must compile clean.
consumer_cxxflags="$INSTALL_TEST_CXXFLAGS -Wall -Wextra -Wpedantic -Werror"

fail() {
    echo "FAILED: $*" >&2
    [ -z "${work:-}" ] || echo "(the case's files are in $work)" >&2
    exit 1
}

case "$case_name" in
*[!a-z-]* | "") fail "bad case name '$case_name'" ;;
esac
mkdir -p "$INSTALL_TEST_WORK_DIR"
exec 9>"$INSTALL_TEST_WORK_DIR/tree.lock"
# Generous: a case of another run may hold the lock while it builds a consumer.
if [ "$case_name" = prefix ]; then
    flock --exclusive --timeout 600 9 || fail "the tree stayed in use for 600 s"
else
    flock --shared --timeout 600 9 || fail "the tree stayed locked for 600 s"
    [ -d "$prefix" ] || fail "no installed tree in $prefix (the case \"prefix\" makes it)"
fi
work="$(mktemp -d "$INSTALL_TEST_WORK_DIR/$case_name.XXXXXX")"

# Variables that configure_consumer passes on to cmake, NAME=VALUE each.
consumer_env=()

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

# expect_line <file> <text>: the file has a line that is exactly the text.
expect_line() {
    grep -qxF -- "$2" "$1" || fail "no line \"$2\" in the output of $(basename "$1" .out)"
}

# The driver a consumer of <prefix> must have loaded by its default name.
installed_driver() {
    echo "$(realpath "$1")/$libdir/libTavikCANOpen.so"
}

# configure_consumer <project> <build folder> <prefix>: configures a consumer project
# against the tree at <prefix>, with a clean environment (no CMAKE_PREFIX_PATH, no
# PKG_CONFIG_PATH of the caller's). Returns cmake's status; the output is in
# <build folder>.configure.out.
configure_consumer() {
    local status=0
    rm -rf "$2"
    clean_env "${consumer_env[@]}" "$cmake" -S "$source_dir/$1" -B "$2" -G "$INSTALL_TEST_GENERATOR" \
        "-DCMAKE_MAKE_PROGRAM=$INSTALL_TEST_MAKE_PROGRAM" \
        "-DCMAKE_PREFIX_PATH=$3" \
        "-DCMAKE_CXX_COMPILER=$INSTALL_TEST_CXX" \
        "-DCMAKE_CXX_FLAGS=$consumer_cxxflags" \
        "-DCMAKE_EXE_LINKER_FLAGS=$INSTALL_TEST_LDFLAGS" >"$2.configure.out" 2>&1 || status=$?
    return "$status"
}

build_consumer() {
    configure_consumer "$@" || { cat "$2.configure.out"; fail "configuring $1 against $3"; }
    clean_env "$cmake" --build "$2" >"$2.build.out" 2>&1 ||
        { cat "$2.build.out"; fail "building $1 against $3"; }
}

# build_pkg_config_consumer <prefix> <program>: compiles load_default_driver.cpp with
# the flags pkg-config gives for the tree at <prefix>. The program finds libtavikcan
# through its own RUNPATH; a dlopen from within libtavikcan never searches that, so the
# driver has to be found from libtavikcan's side.
build_pkg_config_consumer() {
    local flags
    flags="$(clean_env PKG_CONFIG_PATH="$1/$libdir/pkgconfig" pkg-config --cflags --libs tavikcan)" ||
        fail "pkg-config knows no tavikcan in $1"
    echo "pkg-config --cflags --libs tavikcan: $flags"
    # shellcheck disable=SC2086  # flags are words
    clean_env "$INSTALL_TEST_CXX" $consumer_cxxflags "$source_dir/load_default_driver.cpp" \
        -o "$2" $flags $INSTALL_TEST_LDFLAGS \
        -Wl,--enable-new-dtags "-Wl,-rpath,$1/$libdir" ||
        fail "compiling with pkg-config's flags for $1"
}

case "$case_name" in
prefix)
    rm -rf "$tree"
    mkdir -p "$tree/moved"
    staging="$work/staging"
    "$cmake" --install "$build" --prefix "$staging" >"$work/install.out" ||
        { cat "$work/install.out"; fail "cmake --install"; }
    mv "$staging" "$prefix"
    if names="$(grep -rlF "$staging" "$prefix")"; then
        fail "files of the tree name the folder it was installed to:"$'\n'"$names"
    fi
    for file in "$bindir/tavikcan" "$bindir/tavikcan-sim" "$libdir/libtavikcan.so" \
        "$libdir/libTavikCANOpen.so" "$libdir/libtavikcan_sim.a" \
        "$libdir/pkgconfig/tavikcan.pc" "$libdir/cmake/TavikCan/TavikCanConfig.cmake" \
        "$libdir/cmake/TavikCan/TavikCanSimTargets.cmake" \
        include/tavikcan/tavikcan.h include/tavikcan/version.h \
        include/tavikcan/open_driver/results.h include/tavikcan/sim/simulator.h \
        "$datadir/tavikcan/eds/io_device_401.eds" "$datadir/doc/TavikCan/README.md"; do
        [ -e "$prefix/$file" ] || fail "$file is not installed"
    done
    ;;

tool-version)
    run_clean "$work/version.out" "$prefix/$bindir/tavikcan" --version
    grep -qF "$version" "$work/version.out" || fail "--version does not name $version"
    ;;

# --- network file: the example network finds its EDS files in the installed tree.
network-check)
    run_clean "$work/network.out" "$prefix/$bindir/tavikcan" network check \
        "$prefix/$datadir/tavikcan/networks/example.yml"
    grep -qF "3 slaves" "$work/network.out" || fail "network check does not show 3 slaves"
    grep -qF "$prefix/$datadir/tavikcan/eds/io_device_401.eds" "$work/network.out" ||
        fail "network check does not name the installed io_device_401.eds"
    ;;
# --- end network file

# --- API reference: the HTML reference, where the build made one, in the moved tree: its
# main page names this version, and the class pages the README points to are there.
reference)
    if [ "${INSTALL_TEST_REFERENCE:-0}" != 1 ]; then
        echo "skipped: this build makes no API reference (no doxygen, or a cross build)"
        rm -rf "$work"
        exit 77
    fi
    html="$prefix/$datadir/doc/TavikCan/html"
    [ -f "$html/index.html" ] || fail "no $datadir/doc/TavikCan/html/index.html"
    grep -qF "$version" "$html/index.html" || fail "the reference's main page does not name $version"
    for page in \
        classTavik_1_1Metrology_1_1Can_1_1TavikCan_1_1Interop_1_1TavikCanInterface.html \
        classTavik_1_1Metrology_1_1Can_1_1TavikCan_1_1Master_1_1FramePort.html \
        classtavikcan_1_1sim_1_1Simulator.html results_8h.html examples.html; do
        [ -f "$html/$page" ] || fail "the reference has no $page"
    done
    grep -qF "Threading:" "$html/classTavik_1_1Metrology_1_1Can_1_1TavikCan_1_1Interop_1_1TavikCanInterface.html" ||
        fail "the TavikCanInterface page shows no threading contract"
    ;;
# --- end API reference

# --- manual pages: man finds the tree's pages by the tree's man folder alone.
manual-pages)
    mandir="$prefix/${INSTALL_TEST_MANDIR:?}"
    for program in tavikcan tavikcan-sim; do
        run_clean "$work/$program.man" env MANPAGER=cat MANWIDTH=80 man -M "$mandir" "$program"
        grep -qE "^ +$program +- " "$work/$program.man" || fail "the page of $program has no NAME"
    done
    grep -qxE " +tavikcan sdo read" "$work/tavikcan.man" || fail "the page has no 'tavikcan sdo read'"
    grep -qE "^ +--fault FAULT" "$work/tavikcan-sim.man" || fail "the page has no --fault"
    ;;

# bash-completion's own loader, as an interactive shell runs it, finds the tree's scripts
# by the tree's share folder, and they ask the tree's programs.
completion)
    loader=/usr/share/bash-completion/bash_completion
    [ -f "$loader" ] || fail "bash-completion is not installed (scripts/setup.sh installs it)"
    cat >"$work/complete.sh" <<'SCRIPT'
. /usr/share/bash-completion/bash_completion
# complete WORD...: the completion of the last WORD, on one line.
complete_words() {
    __load_completion "$1" || { echo "no completion of $1"; return; }
    local function
    function="$(complete -p "$1" | sed 's/.*-F \([^ ]*\) .*/\1/')"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$function"
    echo "${COMPREPLY[*]}"
}
complete_words tavikcan sd
complete_words tavikcan nmt 5 reset-
complete_words tavikcan-sim --fault bu
SCRIPT
    run_clean "$work/complete.out" env "XDG_DATA_DIRS=$prefix/$datadir" \
        "PATH=$prefix/$bindir:/usr/bin:/bin" bash "$work/complete.sh"
    expect_line "$work/complete.out" "sdo"
    expect_line "$work/complete.out" "reset-comm"
    expect_line "$work/complete.out" "busoff"
    ;;
# --- end manual pages

tool-demo)
    run_clean "$work/demo.out" "$prefix/$bindir/tavikcan" demo
    expect_line "$work/demo.out" "    driver file $(installed_driver "$prefix")"
    ;;

tool-info)
    # The installed simulator on a free loopback port, with a node from an installed
    # sample EDS file; `info` against it; then the simulator is stopped by its PID.
    sim_out="$work/sim.out"
    # There before the simulator starts: the wait below may read it first.
    : >"$sim_out"
    # env execs the simulator, so that $! is the simulator's own PID; it does not get the
    # lock's descriptor, so that the lock ends with this case even if the simulator stays.
    env -i PATH=/usr/bin:/bin "$prefix/$bindir/tavikcan-sim" --port 0 --beacon-interval 0 \
        --node 5 --node "6:$prefix/$datadir/tavikcan/eds/io_device_401.eds" \
        >"$sim_out" 2>&1 9>&- &
    sim_pid=$!
    trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
    port=""
    for _ in $(seq 600); do  # up to 60 s for the line that names the port
        port="$(sed -n 's/^tavikcan-sim listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$sim_out")"
        if [ -n "$port" ] || ! kill -0 "$sim_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    [ -n "$port" ] || { cat "$sim_out"; fail "tavikcan-sim did not say where it listens"; }
    run_clean "$work/info.out" "$prefix/$bindir/tavikcan" info --bridge 127.0.0.1 \
        --port "$port"
    grep -qxE "driver: +$(installed_driver "$prefix")" "$work/info.out" ||
        fail "info does not name the installed driver"
    grep -qxE "firmware: +1\.0" "$work/info.out" || fail "info shows no firmware version"
    kill -TERM "$sim_pid"
    status=0
    wait "$sim_pid" || status=$?
    trap - EXIT
    [ "$status" -eq 0 ] || { cat "$sim_out"; fail "tavikcan-sim ended with $status on SIGTERM"; }
    ;;

master-component)
    # The example host on the installed master library, against the installed simulator
    # with the I/O node of an installed sample EDS file: identity, a PDO, a DCF.
    build_consumer master_consumer "$work/master-component" "$prefix"
    sim_out="$work/sim.out"
    : >"$sim_out"
    eds="$prefix/$datadir/tavikcan/eds/io_device_401.eds"
    env -i PATH=/usr/bin:/bin "$prefix/$bindir/tavikcan-sim" --port 0 --beacon-interval 0 \
        --node "6:$eds" >"$sim_out" 2>&1 9>&- &
    sim_pid=$!
    trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
    port=""
    for _ in $(seq 600); do  # up to 60 s for the line that names the port
        port="$(sed -n 's/^tavikcan-sim listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$sim_out")"
        if [ -n "$port" ] || ! kill -0 "$sim_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    [ -n "$port" ] || { cat "$sim_out"; fail "tavikcan-sim did not say where it listens"; }
    run_clean "$work/master.out" "$work/master-component/master_consumer" 127.0.0.1 "$port" 6 \
        "$eds" "$source_dir/../../examples/master_commissioning.dcf"
    expect_line "$work/master.out" "Identity object.Vendor-ID = 2652 (0x00000A5C)"
    expect_line "$work/master.out" "TPDO1 maps 2 objects, read back as written"
    expect_line "$work/master.out" "DCF: written 6, skipped 0, failed 0, differing 0"
    kill -TERM "$sim_pid"
    status=0
    wait "$sim_pid" || status=$?
    trap - EXIT
    [ "$status" -eq 0 ] || { cat "$sim_out"; fail "tavikcan-sim ended with $status on SIGTERM"; }
    ;;

pkg-config)
    build_pkg_config_consumer "$prefix" "$work/pkg-config-consumer"
    run_clean "$work/pkg-config.out" "$work/pkg-config-consumer"
    expect_line "$work/pkg-config.out" "driver $(installed_driver "$prefix")"
    expect_line "$work/pkg-config.out" "driver version $version.0"
    ;;

pkg-config-without-runpath)
    # A packager may strip the RUNPATH of libtavikcan: the driver beside it is still
    # found. The copy shares every file with the tree but that library.
    copy="$work/without-runpath"
    rm -rf "$copy"
    cp -al "$prefix" "$copy"
    library="$(basename "$(readlink -f "$prefix/$libdir/libtavikcan.so")")"
    cp --remove-destination "$prefix/$libdir/$library" "$copy/$libdir/$library"
    echo "file(RPATH_REMOVE FILE \"$copy/$libdir/$library\")" >"$work/remove-runpath.cmake"
    "$cmake" -P "$work/remove-runpath.cmake"
    if readelf -d "$copy/$libdir/$library" | grep -qE 'RUNPATH|RPATH'; then
        fail "the copy of $library still has a RUNPATH"
    fi
    build_pkg_config_consumer "$copy" "$work/without-runpath-consumer"
    run_clean "$work/without-runpath.out" "$work/without-runpath-consumer"
    expect_line "$work/without-runpath.out" "driver $(installed_driver "$copy")"
    ;;

find-package)
    build_consumer find_package_consumer "$work/find-package" "$prefix"
    run_clean "$work/find-package.out" "$work/find-package/load_default_driver"
    expect_line "$work/find-package.out" "driver $(installed_driver "$prefix")"
    expect_line "$work/find-package.out" "tavikcan $version"
    ;;

sim-component)
    build_consumer sim_consumer "$work/sim-component" "$prefix"
    run_clean "$work/sim-component.out" "$work/sim-component/sim_consumer" \
        "$prefix/$datadir/tavikcan/eds/io_device_401.eds"
    expect_line "$work/sim-component.out" "driver $(installed_driver "$prefix")"
    grep -qE "^node 5 device type 0x[0-9A-F]{8}$" "$work/sim-component.out" ||
        fail "no device type of node 5"
    grep -qE "^node 6 device type 0x[0-9A-F]{8}$" "$work/sim-component.out" ||
        fail "no device type of node 6 (the EDS node)"
    ;;

sim-component-missing)
    # A tree without the simulator (as a build with TAVIKCAN_BUILD_SIMULATOR=OFF
    # installs it): the library alone is still found; COMPONENTS sim fails and says why.
    bare="$work/without-sim"
    rm -rf "$bare"
    cp -al "$prefix" "$bare"
    rm -rf "$bare/$libdir"/cmake/TavikCan/TavikCanSim* "$bare/$libdir/libtavikcan_sim.a" \
        "$bare/include/tavikcan/sim"
    configure_consumer find_package_consumer "$work/without-sim-library" "$bare" ||
        { cat "$work/without-sim-library.configure.out"; fail "the library alone is not found"; }
    if configure_consumer sim_consumer "$work/without-sim-component" "$bare"; then
        fail "find_package(TavikCan COMPONENTS sim) succeeded without the simulator"
    fi
    out="$work/without-sim-component.configure.out"
    cat "$out"
    grep -qF "component sim: not installed" "$out" || fail "the failure does not say why"

    # The whole tree, but pkg-config finds no libinih, which the static simulator
    # library needs: the library alone is still found; COMPONENTS sim fails and says why.
    mkdir -p "$work/no-pkg-config-modules"
    consumer_env=("PKG_CONFIG_LIBDIR=$work/no-pkg-config-modules")
    configure_consumer find_package_consumer "$work/without-inih-library" "$prefix" ||
        { cat "$work/without-inih-library.configure.out"; fail "the library alone is not found"; }
    if configure_consumer sim_consumer "$work/without-inih-component" "$prefix"; then
        fail "find_package(TavikCan COMPONENTS sim) succeeded without libinih"
    fi
    out="$work/without-inih-component.configure.out"
    cat "$out"
    grep -qF "component sim: needs the pkg-config module 'inih'" "$out" ||
        fail "the failure does not say why"
    ;;

# --- examples: the example hosts of the installed tree (share/doc/TavikCan/examples), as
# a project of their own against the tree, each run against the installed simulator.
examples)
    examples="$prefix/$datadir/doc/TavikCan/examples"
    eds="$prefix/$datadir/tavikcan/eds"
    build_dir="$work/examples"
    clean_env "$cmake" -S "$examples" -B "$build_dir" -G "$INSTALL_TEST_GENERATOR" \
        "-DCMAKE_MAKE_PROGRAM=$INSTALL_TEST_MAKE_PROGRAM" "-DCMAKE_PREFIX_PATH=$prefix" \
        "-DCMAKE_CXX_COMPILER=$INSTALL_TEST_CXX" "-DCMAKE_CXX_FLAGS=$consumer_cxxflags" \
        "-DCMAKE_EXE_LINKER_FLAGS=$INSTALL_TEST_LDFLAGS" >"$work/configure.out" 2>&1 ||
        { cat "$work/configure.out"; fail "configuring $examples against $prefix"; }
    # Two jobs: the other cases of the suite build and run at the same time.
    clean_env "$cmake" --build "$build_dir" --parallel 2 >"$work/build.out" 2>&1 ||
        { cat "$work/build.out"; fail "building $examples against $prefix"; }

    # start_sim <arguments>...: the installed simulator on a free loopback port, with a
    # clean environment; sets sim_pid and sim_port. stop_sim: SIGTERM; it must end with 0.
    start_sim() {
        sim_out="$work/sim.out"
        : >"$sim_out"
        # As in tool-info: env execs the simulator ($! is its PID) without the lock's fd.
        env -i PATH=/usr/bin:/bin "$prefix/$bindir/tavikcan-sim" --port 0 --beacon-interval 0 \
            "$@" >"$sim_out" 2>&1 9>&- &
        sim_pid=$!
        trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
        sim_port=""
        for _ in $(seq 600); do  # up to 60 s for the line that names the port
            sim_port="$(sed -n 's/^tavikcan-sim listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$sim_out")"
            if [ -n "$sim_port" ] || ! kill -0 "$sim_pid" 2>/dev/null; then
                break
            fi
            sleep 0.1
        done
        [ -n "$sim_port" ] || { cat "$sim_out"; fail "tavikcan-sim did not say where it listens"; }
    }
    stop_sim() {
        local status=0
        kill -TERM "$sim_pid"
        wait "$sim_pid" || status=$?
        trap - EXIT
        [ "$status" -eq 0 ] || { cat "$sim_out"; fail "tavikcan-sim ended with $status on SIGTERM"; }
    }
    # run_example <exit status> <output name> <program> <arguments>...: runs an example
    # with a clean environment; its output is in $work/<output name>.out.
    run_example() {
        local expected="$1" out="$work/$2.out" program="$3" status=0
        shift 3
        echo "+ $program $*"
        clean_env "$build_dir/$program" "$@" >"$out" 2>&1 || status=$?
        cat "$out"
        [ "$status" -eq "$expected" ] || fail "$program exited with $status, not $expected"
    }

    run_example 0 hello tavikcan-hello
    expect_line "$work/hello.out" "  file:    $(installed_driver "$prefix")"

    # The built-in device as node 5, with an emergency every 200 ms; node 7 has no
    # revision and serial number in its 0x1018.
    start_sim --node 5 --node "7:$eds/test_device.eds" --fault emcy=5,code=8130,every=0.2
    run_example 0 identity-5 tavikcan-read-identity 127.0.0.1 "$sim_port" 5
    expect_line "$work/identity-5.out" "device type    0x00030191 (CiA 401)"
    expect_line "$work/identity-5.out" "device name    TavikCan sim I/O 401"
    expect_line "$work/identity-5.out" "vendor id      0x00000A5C"
    expect_line "$work/identity-5.out" "serial number  0x00100005"
    run_example 0 identity-7 tavikcan-read-identity 127.0.0.1 "$sim_port" 7
    expect_line "$work/identity-7.out" "product code   0x00001267"
    expect_line "$work/identity-7.out" "revision       not read: result -9, abort 0x06090011"

    run_example 0 write tavikcan-sdo-write 127.0.0.1 "$sim_port" 5 2100 00 250 2
    expect_line "$work/write.out" "written"
    run_clean "$work/read-back.out" "$prefix/$bindir/tavikcan" sdo read 5 2100 --type u16 \
        --bridge 127.0.0.1 --port "$sim_port"
    expect_line "$work/read-back.out" "node 5 0x2100:00 = 250 (0x00FA)"
    # 0x1000 is read-only: every attempt is refused, all but the last one logged.
    run_example 1 write-refused tavikcan-sdo-write 127.0.0.1 "$sim_port" 5 1000 00 5 4
    expect_line "$work/write-refused.out" \
        "not written after 3 attempts: abort 0x06010002 (attempt to write a read-only object)"
    retries="$(grep -c "Retrying sdo write, retry count" "$work/write-refused.out" || true)"
    [ "$retries" -eq 2 ] || fail "the refused write logged $retries retries, not 2"

    run_example 0 events tavikcan-receive-events 127.0.0.1 "$sim_port" 5 60
    grep -qE "^PDO CobID: 185 Data: ([0-9a-f]{2}-){4}[0-9a-f]{2}$" "$work/events.out" ||
        fail "no TPDO1 of node 5 shown"
    expect_line "$work/events.out" "emergency of node 5: error code 0x8130, error register 0x11"
    grep -qE "^received PDOs: ([5-9]|[1-9][0-9]+), emergencies: [1-9][0-9]*$" "$work/events.out" ||
        fail "the events example did not count 5 PDOs and an emergency"
    stop_sim

    start_sim --node "6:$eds/io_device_401.eds"
    run_example 0 commissioning tavikcan-master-commissioning 127.0.0.1 "$sim_port" 6 \
        "$eds/io_device_401.eds" "$examples/master_commissioning.dcf"
    expect_line "$work/commissioning.out" "DCF: written 6, skipped 0, failed 0, differing 0"
    stop_sim

    # The installed example network; its optional thermometer says it is another
    # vendor's, so that its boot fails while the network's does not.
    start_sim --node "5:$eds/io_device_401.eds" --node "6:$eds/hex_style_encoder.eds" \
        --node "7:$eds/test_device.eds" --identity 7:vendor=0x1234
    run_example 0 boot tavikcan-boot-network 127.0.0.1 "$sim_port" \
        "$prefix/$datadir/tavikcan/networks/example.yml"
    for slave in io:5 encoder:6; do
        grep -qE "^${slave%:*} \(node ${slave#*:}\): booted, [0-9]+ entries written, started, [0-9]+ ms$" \
            "$work/boot.out" || fail "no line says ${slave%:*} (node ${slave#*:}) booted"
    done
    grep -qF "thermometer (node 7): failed (optional), error D at identity check: vendor id" \
        "$work/boot.out" || fail "the thermometer's failure is not shown"
    grep -qE "^network booted in [0-9]+ ms$" "$work/boot.out" || fail "the network did not boot"
    stop_sim
    ;;
# --- end examples

*)
    fail "unknown case $case_name"
    ;;
esac
rm -rf "$work"
echo "passed: $case_name"
