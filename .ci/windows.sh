#!/usr/bin/env bash
# The Windows leg: cross-builds the library and its tests with MinGW-w64 for i686 and
# x86_64 (presets windows-i686, windows-x86_64) and runs the whole suite of each under
# Wine. Run as root it installs the cross compilers and Wine when they are missing;
# run as another user it only says what to install.
#
# Wine can pass without running anything: without wine32 a 32-bit program prints
# nothing and exits 0. So every test program must list its tests before ctest runs,
# ctest must find tests (--no-tests=error), and it must run at least as many as the
# programs listed. A crash can pass too: with Wine's debugger started on an unhandled
# exception the program may exit 0. So the debugger is switched off (the program then
# exits with the exception's code) and no test output may report an unhandled
# exception.
#
#   TAVIKCAN_WINDOWS_PARTS=ON bash .ci/windows.sh   # also the simulator, driver, tool
set -euo pipefail
cd "$(dirname "$0")/.."

# The simulator, the open driver and the tool join the Windows build with this one
# switch (ON) once they build for Windows.
parts="${TAVIKCAN_WINDOWS_PARTS:-OFF}"
architectures=(i686 x86_64)
jobs=4
# A hung Wine process must fail the leg, not use up the CI's time.
ctest_time_limit=900

# ---- Packages ------------------------------------------------------------------------
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages=(cmake ninja-build googletest g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
          wine wine64)
missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
missing_wine32=0
installed wine32:i386 || missing_wine32=1

if [ ${#missing[@]} -gt 0 ] || [ $missing_wine32 -eq 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]} $([ $missing_wine32 -eq 1 ] && echo wine32:i386)" >&2
        echo "Install them as described in docs/windows.md." >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    if [ $missing_wine32 -eq 1 ]; then
        echo "Installing: wine32:i386"
        dpkg --add-architecture i386
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
    fi
fi
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver; do
    command -v "$tool" >/dev/null || { echo "error: $tool not found" >&2; exit 1; }
done

# ---- Build ---------------------------------------------------------------------------
for arch in "${architectures[@]}"; do
    echo "-- build windows-$arch"
    cmake --preset "windows-$arch" \
        -DTAVIKCAN_BUILD_SIMULATOR="$parts" \
        -DTAVIKCAN_BUILD_DRIVERS="$parts" \
        -DTAVIKCAN_BUILD_TOOLS="$parts" >/dev/null
    cmake --build --preset "windows-$arch" -j "$jobs"
done

# ---- Wine ----------------------------------------------------------------------------
# A fresh prefix of our own, created after wine32 is there. The persistent wineserver
# and the prefix are set up before ctest and detached from its pipes: otherwise every
# test waits for a server to start (or ctest waits for the server to exit).
wine_home="$(mktemp -d)"
export WINEPREFIX="$wine_home/wine"
export WINEDEBUG=-all                      # fixme-all shows loader errors (exit code 53)
# No Mono or Gecko installer; no debugger on a crash, so that the crash fails the test.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64                      # runs both 32- and 64-bit programs
unset DISPLAY
cleanup() {
    wineserver -k >/dev/null 2>&1 || true  # ends the Wine processes of this prefix only
    rm -rf "$wine_home"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1

# ---- Tests ---------------------------------------------------------------------------
for arch in "${architectures[@]}"; do
    build="build/windows-$arch"
    echo "-- tests windows-$arch (Wine)"

    # The build's own list of its test programs (older ones may lie around in bin/).
    program_list="$build/tavikcan-test-programs.txt"
    if [ ! -s "$program_list" ]; then
        echo "error: $program_list is missing or empty" >&2
        exit 1
    fi
    listed=0
    while IFS= read -r program; do
        [ -n "$program" ] || continue
        name="$(basename "$program")"
        count="$(cd "$(dirname "$program")" &&
                 timeout 120 wine "$name" --gtest_list_tests </dev/null 2>/dev/null |
                 grep -c '^  [^ ]' || true)"
        if [ "$count" -eq 0 ]; then
            echo "error: $program lists no tests under Wine (is wine32 installed?" \
                 "WINEDEBUG=fixme-all shows why a program does not start)" >&2
            exit 1
        fi
        echo "   $name: $count tests"
        listed=$((listed + count))
    done <"$program_list"

    log="$build/ctest-wine.log"
    status=0
    # A test that fails is run once more: under parallel load the Wine process itself
    # now and then dies of a segmentation fault on the Linux side (exit 139) after its
    # test has passed (about 1 in 120 runs of one program, seen on i686). A test that
    # fails twice fails the leg, and the crash scan below still reads every run.
    timeout "$ctest_time_limit" ctest --test-dir "$build" -j "$jobs" --no-tests=error \
        --repeat until-pass:2 --output-on-failure </dev/null 2>&1 | tee "$log" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "error: ctest failed for windows-$arch (status $status)" >&2
        exit 1
    fi
    ran="$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1)"
    if [ -z "$ran" ] || [ "$ran" -lt "$listed" ]; then
        echo "error: ctest ran ${ran:-no} tests for windows-$arch, the programs list $listed" >&2
        exit 1
    fi
    # The output of every test, passed ones included.
    all_output="$build/Testing/Temporary/LastTest.log"
    if [ ! -f "$all_output" ]; then
        echo "error: ctest left no $all_output" >&2
        exit 1
    fi
    if grep -E -m 5 'Unhandled (exception|page fault)' "$all_output"; then
        echo "error: a test program of windows-$arch crashed (see $all_output)" >&2
        exit 1
    fi
done
echo "-- Windows leg passed (${architectures[*]})"
