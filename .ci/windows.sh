#!/usr/bin/env bash
# The Windows leg: cross-builds with MinGW-w64 for i686 and x86_64 (presets windows-i686,
# windows-x86_64) the library, the open driver TavikCANOpen.dll, the simulator
# (tavikcan-sim.exe, tavikcan_sim), the tool (tavikcan.exe) and all their test programs,
# with the EDS reader (libinih built from Debian's source package by
# scripts/mingw-inih.sh), and runs every test program of each under Wine. Run as root it
# installs the cross compilers and Wine when they are missing; run as another user it
# only says what to install.
#
# Wine can pass without running anything: without wine32 a 32-bit program prints
# nothing and exits 0. So every test program must list its tests before ctest runs,
# ctest must find tests (--no-tests=error), and it must run at least as many as the
# programs listed. A crash can pass too: with Wine's debugger started on an unhandled
# exception the program may exit 0. So the debugger is switched off (the program then
# exits with the exception's code) and no test output may report an unhandled
# exception.
#
# Every test runs once. Only one kind of failure is run again: the known Wine exit
# crash, where the test program printed its pass line and then the Wine process died of
# a segmentation fault on the Linux side (ctest says SEGFAULT, or the exit code is 139).
# Any other failure fails the leg at once, without a rerun, and so does a rerun that
# fails in any way. A skipped test fails the leg unless allowed_skips below lists it.
#
#   bash .ci/windows.sh                             # the leg (CI)
#   TAVIKCAN_WINDOWS_PARTS=OFF bash .ci/windows.sh  # quicker: the library and its tests only
#   bash .ci/windows.sh --self-test                 # the verdicts on sample runs, no Wine
set -euo pipefail
cd "$(dirname "$0")/.."

# The simulator, the open driver and the tool are built and tested (ON, what CI runs);
# OFF leaves them out for a quicker local run of the library's suites.
parts="${TAVIKCAN_WINDOWS_PARTS:-ON}"
case "$parts" in
    ON | OFF) ;;
    *) echo "error: TAVIKCAN_WINDOWS_PARTS is ON or OFF, not '$parts'" >&2; exit 2 ;;
esac
architectures=(i686 x86_64)
# Compile jobs: one per core. Test jobs: Wine tests mostly wait (for sockets, for the
# programs they start, for the wineserver), so a few more than cores run at once, within
# bounds: at least 2, and at most 8, since every Wine process of the leg shares the one
# wineserver (single-threaded), which many at once would starve.
cores="$(nproc)"
build_jobs="$cores"
test_jobs=$((cores + cores / 2))
test_jobs=$((test_jobs < 2 ? 2 : test_jobs > 8 ? 8 : test_jobs))
# A hung Wine process must fail the leg, not use up the CI's time.
ctest_time_limit=900

# Tests that may skip under Wine, "architecture|test name|why" (the first two are bash
# patterns). These are exactly the tests that skip today, with every part built and the
# EDS reader in; a skip of any other test fails the leg, so that a test cannot quietly
# stop running on Windows.
allowed_skips=(
    "x86_64|WindowsCdecl.EntryPointsTakeRecordsByValueAndLeaveTheStackToTheCaller|x86_64 Windows has one calling convention; the check runs on i686"
    "*|PythonCan.ThirdPartyClientExchangesFramesWithTheNodes|python3-can is a Debian package: the third-party client runs on the Linux host"
    "*|ReferenceTest.PythonCanReadsOurFiles|python3-can is a Debian package: the trace files are checked against it on the Linux host"
    "*|ReferenceTest.WeReadPythonCansFiles|python3-can is a Debian package: the trace files are checked against it on the Linux host"
    "*|ReferenceTest.CanUtilsConvertOurFilesBothWays|can-utils is a Debian package: the trace files are checked against it on the Linux host"
    "*|Program.HelpAndBadArguments|it runs the simulator program through the POSIX shell"
    "*|EdsNode.ProgramShowsEdsWarningsOnStderr|it runs the simulator program through the POSIX shell"
    "*|BootFailureCommandLine.NodesTheSimulatorLacksStopItBeforeTheStart|it runs the simulator program through the POSIX shell"
    "*|BootFailureCommandLine.OptionsReachTheNodes|it runs the simulator program through the POSIX shell"
    "*|ToolTest.DiscoveryWaitsAreAnnouncedOnATerminal|it needs stderr to be a terminal the test can read back; a Windows console cannot be read like a pipe"
    "*|ToolFileTest.ProgressBarOnATerminalForTransfersLongerThanASecond|it needs stderr to be a terminal the test can read back; a Windows console cannot be read like a pipe"
    "*|DcfTest.ProgressBarCountsObjects|it needs stderr to be a terminal the test can read back; a Windows console cannot be read like a pipe"
    "*|ToolTest.DiscoveryHearsOnlyTheTestsOwnSimulator|a Windows socket bound to one loopback address (under Wine at least) hears every loopback broadcast of its port; there the port each test holds keeps other simulators out"
    "*|ToolReplayTest.AProgressLineOnATerminalForReplaysLongerThanASecond|it needs stderr to be a terminal the test can read back; a Windows console cannot be read like a pipe"
)

# ---- Verdicts on one ctest run -------------------------------------------------------

# The tests of one ctest run, read from its Test.xml (ctest -T Test --no-compress-output):
# one line per test, fields separated by \037: status (passed, failed, notrun), name,
# exit code (ctest's word: Failed, SEGFAULT, Timeout, ...), exit value, completion
# status, marks, the test's skip message. Marks: P the program printed its pass line
# ("[  PASSED  ] 1 test." or its own "[       OK ]" line), F a "[  FAILED  ]" line, S a
# "[  SKIPPED ]" line, U Wine reported an unhandled exception or page fault.
# Test output inside the XML is escaped, so a markup line is never test output.
test_results() {
    awk '
    function unescape(s) {
        gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
        gsub(/&apos;/, "\047", s); gsub(/&#x0*[dD];|&#13;|\r/, "", s)
        gsub(/&amp;/, "\\&", s)
        return s
    }
    function scan(line) {
        if (line == "[  PASSED  ] 1 test." || index(line, ok_line) == 1) marks["P"] = 1
        if (line ~ /^\[  FAILED  \]/) marks["F"] = 1
        if (line ~ /^\[  SKIPPED \]/) marks["S"] = 1
        if (line ~ /Unhandled (exception|page fault)/) marks["U"] = 1
        if (after_skip && message == "") message = line
        after_skip = (line ~ /: Skipped$/)
    }
    # One line of a <Value> element; the element may end on it.
    function value_line(text,    end) {
        end = index(text, "</Value>")
        if (end) text = substr(text, 1, end - 1)
        text = unescape(text)
        if (target == "output") scan(text)
        else value = (value == "" ? text : value " " text)
        if (!end) return
        in_value = 0
        if (target == "code") code = value
        else if (target == "exit") exit_value = value
        else if (target == "completion") completion = value
        target = ""
    }
    in_value { value_line($0); next }
    /<Test Status="/ {
        status = $0; sub(/^.*<Test Status="/, "", status); sub(/".*$/, "", status)
        name = code = exit_value = completion = message = target = ""
        ok_line = "\001"
        after_skip = 0; split("", marks); in_test = 1
        next
    }
    !in_test { next }
    /<\/Test>/ {
        m = ("P" in marks ? "P" : "") ("F" in marks ? "F" : "") ("S" in marks ? "S" : "") \
            ("U" in marks ? "U" : "")
        printf "%s\037%s\037%s\037%s\037%s\037%s\037%s\n", status, name, code, exit_value,
               completion, m, message
        in_test = 0
        next
    }
    /<Name>/ && name == "" {
        name = $0; sub(/^.*<Name>/, "", name); sub(/<\/Name>.*$/, "", name)
        name = unescape(name)
        # A value-parameterized test is named "Suite.Case/0  # GetParam() = ..." by ctest,
        # "Suite.Case/0" by GoogleTest.
        short = name; sub(/  # .*$/, "", short)
        ok_line = "[       OK ] " short " ("
        next
    }
    /<NamedMeasurement / {
        if ($0 ~ /name="Exit Code"/) target = "code"
        else if ($0 ~ /name="Exit Value"/) target = "exit"
        else if ($0 ~ /name="Completion Status"/) target = "completion"
        else target = "ignored"
        next
    }
    /<Measurement>/ { target = "output"; next }
    /<Value>/ {
        in_value = 1; value = ""
        value_line(substr($0, index($0, "<Value>") + 7))
        next
    }
    ' "$1"
}

# allowed_skip_reason <architecture> <test>: prints why the test may skip there, or
# returns 1 when allowed_skips does not list it.
allowed_skip_reason() {
    local entry arch_pattern name_pattern reason
    for entry in "${allowed_skips[@]}"; do
        IFS='|' read -r arch_pattern name_pattern reason <<<"$entry"
        # shellcheck disable=SC2053  # the list holds patterns
        if [[ $1 == $arch_pattern && $2 == $name_pattern ]]; then
            printf '%s' "$reason"
            return 0
        fi
    done
    return 1
}

# failure_reason <exit code word> <exit value> <marks>: a failure in words.
failure_reason() {
    local how
    case "$1" in
        Timeout) how="timed out" ;;
        SEGFAULT) how="killed by a segmentation fault" ;;
        Failed) how="exit code $2" ;;
        "") how="failed" ;;
        *) how="ended by $1" ;;
    esac
    if [[ $3 == *F* ]]; then
        how+=", a test failed (\"[  FAILED  ]\" in its output)"
    elif [[ $3 == *P* ]]; then
        how+=", after its pass line"
    else
        how+=", without a pass line"
    fi
    printf '%s' "$how"
}

# judge_results <Test.xml> <architecture>: one line per test, "verdict<TAB>name<TAB>
# detail". Verdicts: passed; exit-crash (the known Wine exit crash); failed (detail: why);
# skip-allowed (detail: the listed reason); skip-refused (detail: the test's message).
judge_results() {
    local arch="$2" status name code exit_value completion marks message verdict detail
    while IFS=$'\037' read -r status name code exit_value completion marks message; do
        verdict=failed
        detail=""
        if [[ $marks == *U* ]]; then
            detail="Wine reported an unhandled exception or page fault"
        elif [[ $marks == *F* && $status != failed ]]; then
            detail="$status, but its output has \"[  FAILED  ]\""
        elif [[ $status == passed && $marks != *S* ]]; then
            verdict=passed
        elif [[ $status == passed || $status == notrun ]]; then
            if [[ $marks == *S* || $completion =~ ^(SKIP_REGULAR_EXPRESSION_MATCHED|Skipped|Disabled)$ ]]; then
                if detail="$(allowed_skip_reason "$arch" "$name")"; then
                    verdict=skip-allowed
                else
                    verdict=skip-refused
                    detail="${message:-$completion}"
                fi
            else
                detail="not run: $completion"
            fi
        elif [[ $status == failed ]]; then
            if [[ ($code == SEGFAULT || ($code == Failed && $exit_value == 139)) &&
                  $marks == *P* && $marks != *F* ]]; then
                verdict=exit-crash
            else
                detail="$(failure_reason "$code" "$exit_value" "$marks")"
            fi
        else
            detail="ctest status \"$status\""
        fi
        printf '%s\t%s\t%s\n' "$verdict" "$name" "$detail"
    done < <(test_results "$1")
}

# ---- One ctest run, the rerun of the exit crashes --------------------------------------

join_by() {
    local separator="$1" joined="" item
    shift
    for item in "$@"; do
        joined+="${joined:+$separator}$item"
    done
    printf '%s' "$joined"
}

# ctest_once <build> <name> [ctest arguments...]: runs ctest once and keeps its console
# log, its Test.xml and the full output of every test as <build>/<name>.log, .xml and
# -output.log. Sets ctest_status (124: the time limit ended it). Returns 1 when ctest
# left no results.
ctest_once() {
    local build="$1" name="$2"
    shift 2
    # -T Test writes a new results folder (named by the time) and the exit code of each
    # test, which no other ctest output carries.
    rm -rf "$build/Testing/TAG" "$build"/Testing/[0-9]*-[0-9]*
    rm -f "$build"/Testing/Temporary/LastTest_*.log
    set +e
    timeout "$ctest_time_limit" ctest --test-dir "$build" -j "$test_jobs" --no-tests=error \
        -T Test --no-compress-output --test-output-size-passed 16777216 \
        --test-output-size-failed 16777216 --output-on-failure "$@" </dev/null 2>&1 |
        sed -e '/^Cannot find file: .*DartConfiguration\.tcl$/d' -e '/^   Site: /d' \
            -e '/^   Build name: /d' -e '/^Create new tag: /d' |
        tee "$build/$name.log"
    ctest_status=${PIPESTATUS[0]}
    set -e
    if [ "$ctest_status" -eq 124 ]; then
        echo "error: ctest did not end within ${ctest_time_limit} s ($build)" >&2
        return 1
    fi
    local tag
    tag="$(head -n 1 "$build/Testing/TAG" 2>/dev/null || true)"
    if [ -z "$tag" ] || [ ! -f "$build/Testing/$tag/Test.xml" ] ||
        [ ! -f "$build/Testing/Temporary/LastTest_$tag.log" ]; then
        echo "error: ctest (status $ctest_status) left no results in $build/Testing" >&2
        return 1
    fi
    cp "$build/Testing/$tag/Test.xml" "$build/$name.xml" || return 1
    cp "$build/Testing/Temporary/LastTest_$tag.log" "$build/$name-output.log" || return 1
}

# ran_count <console log>: the number of tests ctest ran, or nothing.
ran_count() {
    grep -oE 'tests failed out of [0-9]+' "$1" | grep -oE '[0-9]+$' | tail -1 || true
}

# crash_scan <label> <full output>: fails when any test output reports a crash.
crash_scan() {
    if grep -E -m 5 'Unhandled (exception|page fault)' "$2"; then
        echo "error: a test program of $1 crashed (see $2)" >&2
        return 1
    fi
}

# run_suite <build> <label> <architecture>: every test of the build once, then the tests
# that failed of the known Wine exit crash (and nothing else) once more. Returns 1 when
# the suite failed, and says why. Sets suite_ran (tests ctest ran the first time),
# suite_skipped and suite_rerun (their names).
run_suite() {
    local build="$1" label="$2" arch="$3" verdict name detail results=0
    local crashed=() failed=() refused=()
    suite_ran=""
    suite_skipped=()
    suite_rerun=()

    ctest_once "$build" ctest-wine || return 1
    suite_ran="$(ran_count "$build/ctest-wine.log")"
    while IFS=$'\t' read -r verdict name detail; do
        results=$((results + 1))
        case "$verdict" in
            exit-crash) crashed+=("$name") ;;
            skip-allowed)
                suite_skipped+=("$name")
                echo "skipped (allowed): $name: $detail"
                ;;
            skip-refused) refused+=("$name: $detail") ;;
            failed) failed+=("$name: $detail") ;;
        esac
    done < <(judge_results "$build/ctest-wine.xml" "$arch")
    if [ -z "$suite_ran" ] || [ "$results" -lt "$suite_ran" ]; then
        echo "error: $label: read $results test results, ctest ran ${suite_ran:-no} tests" >&2
        return 1
    fi
    if [ ${#failed[@]} -gt 0 ] || [ ${#refused[@]} -gt 0 ]; then
        for detail in "${failed[@]}"; do
            echo "error: $label: failed: $detail" >&2
        done
        for detail in "${refused[@]}"; do
            echo "error: $label: skipped, and allowed_skips in .ci/windows.sh does not" \
                 "list it: $detail" >&2
        done
        if [ ${#crashed[@]} -gt 0 ]; then
            echo "error: $label: not rerun (other failures): $(join_by ', ' "${crashed[@]}")" >&2
        fi
        return 1
    fi
    # The verdicts name the test that reported a crash; this reads all output regardless.
    crash_scan "$label" "$build/ctest-wine-output.log" || return 1
    if [ ${#crashed[@]} -eq 0 ]; then
        if [ "$ctest_status" -ne 0 ]; then
            echo "error: $label: ctest failed (status $ctest_status), but no test did" >&2
            return 1
        fi
        return 0
    fi

    # ctest's results come in the order the tests ended; the names are sorted.
    mapfile -t crashed < <(printf '%s\n' "${crashed[@]}" | LC_ALL=C sort)
    suite_rerun=("${crashed[@]}")
    echo "rerun after the Wine exit crash: $(join_by ', ' "${crashed[@]}")"
    local patterns=()
    for name in "${crashed[@]}"; do
        patterns+=("$(printf '%s' "$name" | sed 's/[][\\.*+?()|^${}]/\\&/g')")
    done
    ctest_once "$build" ctest-wine-rerun -R "^($(join_by '|' "${patterns[@]}"))\$" || return 1
    local rerun_ran passed=0
    rerun_ran="$(ran_count "$build/ctest-wine-rerun.log")"
    while IFS=$'\t' read -r verdict name detail; do
        if [ "$verdict" = passed ]; then
            passed=$((passed + 1))
        else
            echo "error: $label: the rerun of $name did not pass: $verdict${detail:+: $detail}" >&2
        fi
    done < <(judge_results "$build/ctest-wine-rerun.xml" "$arch")
    crash_scan "$label" "$build/ctest-wine-rerun-output.log" || return 1
    if [ "$ctest_status" -ne 0 ] || [ "${rerun_ran:-0}" -ne ${#crashed[@]} ] ||
        [ "$passed" -ne ${#crashed[@]} ]; then
        echo "error: $label: the rerun failed (status $ctest_status; ran ${rerun_ran:-no}" \
             "tests, $passed passed, of ${#crashed[@]})" >&2
        return 1
    fi
}

# ---- Self-test: the verdicts on sample ctest runs, without Wine ----------------------

# self_test_project <folder> <case>...: a CMake project of fake GoogleTest programs, one
# per case "name|shell commands"; the commands use ok, fail, skip, run, segv, $run (this
# run's number of the test). Tests skip the way gtest_discover_tests makes them skip.
self_test_project() {
    local folder="$1" entry id=0
    shift
    mkdir -p "$folder/runs"
    cat >"$folder/case.sh" <<'EOF'
ulimit -c 0
runs="$(dirname "$0")/runs/$1"
run=$(( $(cat "$runs" 2>/dev/null || echo 0) + 1 ))
echo "$run" >"$runs"
run() { echo "[==========] Running 1 test from 1 test suite."; echo "[ RUN      ] $1"; }
ok() { run "$1"; echo "[       OK ] $1 (2 ms)"; echo "[==========] 1 test ran. (2 ms total)"; echo "[  PASSED  ] 1 test."; }
fail() { run "$1"; echo "x_test.cpp:7: Failure"; echo "[  FAILED  ] $1 (2 ms)"; echo "[  FAILED  ] 1 test, listed below:"; }
skip() { run "$1"; echo "x_test.cpp:7: Skipped"; echo "$2"; echo "[  SKIPPED ] $1 (0 ms)"; echo "[  PASSED  ] 0 tests."; }
segv() { kill -SEGV $$; }
eval "$2"
EOF
    {
        echo 'cmake_minimum_required(VERSION 3.25)'
        echo 'project(wine_leg_sample NONE)'
        echo 'enable_testing()'
        for entry in "$@"; do
            id=$((id + 1))
            echo "add_test(NAME [==[${entry%%|*}]==] COMMAND sh \${CMAKE_SOURCE_DIR}/case.sh $id [==[${entry#*|}]==])"
            echo "set_tests_properties([==[${entry%%|*}]==] PROPERTIES TIMEOUT 3 SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])"
        done
    } >"$folder/CMakeLists.txt"
    cmake -S "$folder" -B "$folder/build" -G Ninja >/dev/null
}

self_test() {
    local scratch verdict name detail errors=0
    scratch="$(mktemp -d)"
    # shellcheck disable=SC2064  # the folder is known now
    trap "rm -rf '$scratch'" EXIT
    local -a allowed_skips=(
        "*|Sample.SkipListed|listed for every architecture"
        "other|Sample.SkipListedForAnotherArchitecture|listed for another architecture"
    )
    # shellcheck disable=SC2016  # expanded by the fake program
    local crash_once='ok "$TEST"; [ "$run" -gt 1 ] || segv'

    # The verdict on each kind of end, from one run of all cases: "expected|name|commands".
    local cases=(
        "passed|Sample.Passes|ok Sample.Passes"
        "exit-crash|Sample.SegfaultAfterPassLine|ok Sample.SegfaultAfterPassLine; segv"
        "exit-crash|Sample.Exit139AfterPassLine|ok Sample.Exit139AfterPassLine; exit 139"
        "exit-crash|Sample.SegfaultAfterOkLine|run Sample.SegfaultAfterOkLine; echo '[       OK ] Sample.SegfaultAfterOkLine (1 ms)'; segv"
        "exit-crash|Dir/Sample.Param/read  # GetParam() = read|run Dir/Sample.Param/read; echo '[       OK ] Dir/Sample.Param/read (1 ms)'; segv"
        "exit-crash|Sample.PassLineWithCarriageReturn|printf '[  PASSED  ] 1 test.\\r\\n'; segv"
        "failed|Sample.AssertionFails|fail Sample.AssertionFails; exit 1"
        "failed|Sample.SegfaultBeforePassLine|run Sample.SegfaultBeforePassLine; segv"
        "failed|Sample.Exit139WithoutPassLine|run Sample.Exit139WithoutPassLine; exit 139"
        "failed|Sample.SegfaultAfterOkLineOfAnother|run Sample.SegfaultAfterOkLineOfAnother; echo '[       OK ] Sample.Other (1 ms)'; segv"
        "failed|Sample.SegfaultAfterFailure|fail Sample.SegfaultAfterFailure; echo '[  PASSED  ] 1 test.'; segv"
        "failed|Sample.ExitCode3AfterPassLine|ok Sample.ExitCode3AfterPassLine; exit 3"
        "failed|Sample.AbortAfterPassLine|ok Sample.AbortAfterPassLine; kill -ABRT \$\$"
        "failed|Sample.UnhandledPageFault|ok Sample.UnhandledPageFault; echo 'wine: Unhandled page fault on read access to 00000000 at address 7B012345 (thread 0024)'; segv"
        "failed|Sample.UnhandledExceptionExit0|ok Sample.UnhandledExceptionExit0; echo 'wine: Unhandled exception 0xc0000005 in thread 24 at address 7B012345'"
        "failed|Sample.TimesOut|run Sample.TimesOut; sleep 20"
        "failed|Sample.SkipsThenFails|skip Sample.SkipsThenFails 'no driver'; echo '[  FAILED  ] Sample.SkipsThenFails (1 ms)'; exit 1"
        "failed|Sample.ProgramCannotStart|exec /nonexistent/program"
        "failed|Sample.WineCouldNotStartIt|echo 'Application could not be started, or no application associated with the specified file.'; echo 'ShellExecuteEx failed: Internal error.'; exit 1"
        "skip-allowed|Sample.SkipListed|skip Sample.SkipListed 'no EDS reader'"
        "skip-refused|Sample.SkipUnlisted|skip Sample.SkipUnlisted 'needs a POSIX shell'"
        "skip-refused|Sample.SkipListedForAnotherArchitecture|skip Sample.SkipListedForAnotherArchitecture 'only there'"
    )
    local entries=() entry
    declare -A want=()
    for entry in "${cases[@]}"; do
        entries+=("${entry#*|}")
        name="${entry#*|}"
        name="${name%%|*}"
        want["$name"]="${entry%%|*}"
    done
    self_test_project "$scratch/verdicts" "${entries[@]}"
    ctest_once "$scratch/verdicts/build" run >/dev/null || true
    declare -A got=()
    while IFS=$'\t' read -r verdict name detail; do
        got["$name"]="$verdict"
        echo "   $verdict: $name${detail:+ ($detail)}"
    done < <(judge_results "$scratch/verdicts/build/run.xml" i686)
    for name in "${!want[@]}"; do
        if [ "${got[$name]:-none}" != "${want[$name]}" ]; then
            echo "self-test: $name: verdict ${got[$name]:-none}, expected ${want[$name]}" >&2
            errors=$((errors + 1))
        fi
    done
    if [ ${#got[@]} -ne ${#want[@]} ]; then
        echo "self-test: ${#got[@]} verdicts for ${#want[@]} cases" >&2
        errors=$((errors + 1))
    fi

    # The whole policy, run_suite on small suites. check_suite <name> <expected status>
    # <expected runs of the first case> <expected rerun line, or -> <case>...
    local status runs rerun_line
    check_suite() {
        local label="$1" folder="$scratch/$1" expect="$2" expect_runs="$3" expect_line="$4"
        shift 4
        self_test_project "$folder" "$@"
        status=0
        run_suite "$folder/build" "sample $label" i686 >"$folder/out.txt" 2>&1 || status=1
        runs="$(cat "$folder/runs/1" 2>/dev/null || echo 0)"
        rerun_line="$(grep '^rerun after the Wine exit crash: ' "$folder/out.txt" || echo -)"
        if [ "$status" != "$expect" ] || [ "$runs" != "$expect_runs" ] ||
            [ "$rerun_line" != "$expect_line" ]; then
            echo "self-test: suite $label: status $status (expected $expect), the crashing test" \
                 "ran $runs times (expected $expect_runs), rerun line: $rerun_line" >&2
            sed 's/^/      /' "$folder/out.txt" >&2
            errors=$((errors + 1))
        else
            echo "   suite $label: status $status, ${runs} runs, $rerun_line"
        fi
    }
    check_suite rerun-passes 0 2 \
        "rerun after the Wine exit crash: Dir/Sample.Param/read  # GetParam() = read, Sample.CrashesOnce" \
        "Sample.CrashesOnce|TEST=Sample.CrashesOnce; $crash_once" \
        "Dir/Sample.Param/read  # GetParam() = read|TEST=Dir/Sample.Param/read; $crash_once" \
        "Sample.Passes|ok Sample.Passes" \
        "Sample.SkipListed|skip Sample.SkipListed 'no EDS reader'"
    check_suite rerun-crashes-again 1 2 \
        "rerun after the Wine exit crash: Sample.CrashesAlways" \
        "Sample.CrashesAlways|ok Sample.CrashesAlways; segv" \
        "Sample.Passes|ok Sample.Passes"
    check_suite rerun-fails 1 2 \
        "rerun after the Wine exit crash: Sample.CrashesThenFails" \
        "Sample.CrashesThenFails|if [ \$run -eq 1 ]; then ok Sample.CrashesThenFails; segv; else fail Sample.CrashesThenFails; exit 1; fi"
    check_suite rerun-skips 1 2 \
        "rerun after the Wine exit crash: Sample.SkipListed" \
        "Sample.SkipListed|if [ \$run -eq 1 ]; then ok Sample.SkipListed; segv; else skip Sample.SkipListed 'no EDS reader'; fi"
    check_suite no-rerun-beside-a-failure 1 1 - \
        "Sample.CrashesOnce|TEST=Sample.CrashesOnce; $crash_once" \
        "Sample.AssertionFails|fail Sample.AssertionFails; exit 1"
    check_suite no-rerun-beside-a-refused-skip 1 1 - \
        "Sample.CrashesOnce|TEST=Sample.CrashesOnce; $crash_once" \
        "Sample.SkipUnlisted|skip Sample.SkipUnlisted 'needs a POSIX shell'"
    check_suite all-pass 0 1 - \
        "Sample.Passes|ok Sample.Passes" \
        "Sample.SkipListed|skip Sample.SkipListed 'no EDS reader'"

    if [ "$errors" -ne 0 ]; then
        echo "-- self-test failed ($errors)" >&2
        return 1
    fi
    rm -rf "$scratch"
    trap - EXIT
    echo "-- self-test passed"
}

case "${1:-}" in
    "") ;;
    --self-test)
        self_test
        exit
        ;;
    *)
        echo "usage: bash .ci/windows.sh [--self-test]" >&2
        exit 2
        ;;
esac

# ---- Packages ------------------------------------------------------------------------
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# dpkg-dev and the archive keyring: scripts/mingw-inih.sh fetches and unpacks libinih's
# source package; libutfcpp-dev, libcli11-dev and nlohmann-json3-dev are header-only and
# serve the cross builds as they are.
packages=(cmake ninja-build googletest g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
          wine wine64 dpkg-dev debian-archive-keyring libutfcpp-dev libcli11-dev
          nlohmann-json3-dev)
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

# The rerun and skip policy decides on ctest's results: check it on sample runs first.
echo "-- self-test of the verdicts"
self_test >/dev/null

# ---- Build ---------------------------------------------------------------------------
# libinih for both architectures (once; later runs find it in build/mingw-inih).
echo "-- libinih for MinGW"
bash scripts/mingw-inih.sh
# --- network file: yaml-cpp for the master library's network files (once; later runs
# find it in build/mingw-yaml-cpp).
echo "-- yaml-cpp for MinGW"
bash scripts/mingw-yaml-cpp.sh
# --- end network file
# --- web: cpp-httplib's single header for `tavikcan web` (once; later runs find it in
# build/mingw-httplib).
echo "-- cpp-httplib for MinGW"
bash scripts/mingw-httplib.sh
# The page's npm packages that `tavikcan web` builds in, as scripts/setup.sh installs
# them: this leg also runs on a checkout where the native set-up did not run.
if [ ! -d web/node_modules/uplot ]; then
    echo "-- the web page's npm packages"
    command -v npm >/dev/null || { echo "error: npm not found (scripts/setup.sh installs it)" >&2; exit 1; }
    npm ci --prefix web --no-audit --no-fund
fi
# --- end web
# The leg proves that everything builds and works, within CI's time on two cores:
# debug information and optimisation only cost time here (-O0 -g0 builds about a third
# faster). The warnings that need the optimiser come from the native -O2 build of the
# same GCC 12; -O1 is no middle way (GCC 12 warns falsely there: -Wstringop-overflow in
# std::vector<unsigned char>). The presets' RelWithDebInfo (-O2) stays what ships.
cross_flags="-O0 -g0 -DNDEBUG"
for arch in "${architectures[@]}"; do
    echo "-- build windows-$arch"
    cmake --preset "windows-$arch" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$cross_flags" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$cross_flags" \
        -DTAVIKCAN_BUILD_SIMULATOR="$parts" \
        -DTAVIKCAN_BUILD_DRIVERS="$parts" \
        -DTAVIKCAN_BUILD_TOOLS="$parts" >/dev/null
    cmake --build --preset "windows-$arch" -j "$build_jobs"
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
session_input_pid=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true  # ends the Wine processes of this prefix only
    if [ -n "$session_input_pid" ]; then
        kill "$session_input_pid" 2>/dev/null || true
    fi
    rm -rf "$wine_home"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1
# Wine starts its desktop process (explorer.exe /desktop) when a program first needs a
# window (the hidden console the tool's tests give each program they start is one), and
# ends it once no Windows program of the prefix runs. Started from within a test, the
# desktop keeps that test's stderr open (Wine hands the Unix stderr down to every
# process it starts), and ctest waits for the end of that pipe: the test seems to hang
# after its pass line until the whole suite is over, or its time-out. So a program of our
# own, cmd.exe waiting for input that never comes, keeps the prefix's session up for the
# whole leg, and the desktop is started now, with no pipe of ctest's. cleanup ends them.
mkfifo "$wine_home/session-keeper"
wine cmd.exe <"$wine_home/session-keeper" >/dev/null 2>&1 &
session_keeper_pid=$!
# Holds the FIFO's writing end open and writes nothing: cmd's read waits instead of ending.
sleep infinity >"$wine_home/session-keeper" 2>/dev/null &
session_input_pid=$!
wine start /min cmd.exe /c exit </dev/null >/dev/null 2>&1
if ! kill -0 "$session_keeper_pid" 2>/dev/null; then
    echo "error: the program that keeps the Wine session up (cmd.exe) has ended" >&2
    exit 1
fi

# ---- Tests ---------------------------------------------------------------------------
summary=()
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

    # Console logs, results and the output of every test, passed ones included, stay in
    # $build: ctest-wine.log, .xml, -output.log (and ctest-wine-rerun.* after a rerun).
    if ! run_suite "$build" "windows-$arch" "$arch"; then
        echo "error: the tests of windows-$arch failed (see $build/ctest-wine.log)" >&2
        exit 1
    fi
    if [ "$suite_ran" -lt "$listed" ]; then
        echo "error: ctest ran $suite_ran tests for windows-$arch, the programs list $listed" >&2
        exit 1
    fi
    rerun="$(join_by ', ' "${suite_rerun[@]}")"
    summary+=("windows-$arch: $suite_ran tests, ${#suite_skipped[@]} skipped (allowed), rerun: ${rerun:-none}")
done
echo "-- Windows leg passed (${architectures[*]})"
printf '   %s\n' "${summary[@]}"
