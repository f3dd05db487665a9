#!/usr/bin/env bash
# Builds the fuzz harnesses (preset "fuzz") and runs each one for a while on a fresh copy
# of its seed corpus, in a temporary folder: nothing is written into the tree but the
# build folder.
#
#   bash fuzz/run.sh [SECONDS] [HARNESS...]
#
# SECONDS per harness (default 20). HARNESS names (e.g. sdo_server) pick some; all by
# default. FUZZ_PARALLEL harnesses run at once (default 2). Fails when any harness finds
# something (crash, leak, timeout, undefined behaviour, a failed property); the input
# that found it is kept and its path printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
shift || true
parallel="${FUZZ_PARALLEL:-2}"
jobs="$(nproc)"
if [ "$jobs" -gt 6 ]; then
    jobs=6
fi

# harness  max_len  dictionary
harnesses=(
    "sim_message_reader          4096  socketcand"
    "sim_client_session          4096  socketcand"
    "driver_message_reader       4096  socketcand"
    "driver_socketcand_messages  512   socketcand"
    "driver_beacon               1600  beacon"
    "driver_busload              128   socketcand"
    "eds_loader                  8192  eds"
    "eds_names                   8192  eds"
    "network_file                8192  network_file"
    "eds_writer                  8192  eds"
    "tool_values                 256   values"
    "dcf_plan                    8192  eds"
    "pdo_objects                 4096  eds"
    # concise DCF
    "concise_dcf                 8192  -"
    "cli_arguments               64    arguments"
    "serialization_text          4096  serialization"
    "exception_restore           4096  serialization"
    "message_format              1024  message_format"
    "sdo_server                  4608  -"
    "bus_decoder                 2048  -"
    "cansend_frame               64    cansend"
    "fault_text                  256   fault"
    "trace_candump               4096  trace"
    "trace_asc                   4096  trace"
    "trace_trc                   4096  trace"
    "lss_slave                   2304  -"
    "lss_store                   2048  -"
)

selected=()
for entry in "${harnesses[@]}"; do
    read -r name _ <<<"$entry"
    if [ $# -eq 0 ]; then
        selected+=("$entry")
        continue
    fi
    for wanted in "$@"; do
        if [ "$wanted" = "$name" ]; then
            selected+=("$entry")
        fi
    done
done
if [ ${#selected[@]} -eq 0 ]; then
    echo "fuzz: no harness named $*" >&2
    exit 2
fi

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

work="$(mktemp -d "${TMPDIR:-/tmp}/tavikcan-fuzz.XXXXXX")"
keep_work=false
cleanup() {
    if [ "$keep_work" = false ]; then
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# Runs one harness; its summary line goes to $work/<name>/summary.
run_one() {
    local name="$1" max_len="$2" dict="$3"
    local dir="$work/$name"
    mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
    cp -R "fuzz/corpus/$name/." "$dir/corpus/"
    local args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
                -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
    if [ "$dict" != "-" ]; then
        args+=(-dict="fuzz/dict/$dict.dict")
    fi
    local status=0
    TMPDIR="$dir/tmp" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
        "build/fuzz/bin/${name}_fuzzer" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
    local executions rate cov features
    executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -n 1)"
    cov="$(grep -oE ' cov: [0-9]+' "$dir/log" | tail -n 1 | grep -oE '[0-9]+' || true)"
    features="$(grep -oE ' ft: [0-9]+' "$dir/log" | tail -n 1 | grep -oE '[0-9]+' || true)"
    local result="ok"
    if [ "$status" -ne 0 ]; then
        result="FOUND SOMETHING (exit $status)"
    fi
    printf '%-28s %12s execs %8s exec/s  cov %6s  ft %7s  %s\n' "$name" "${executions:-?}" \
        "${rate:-?}" "${cov:-?}" "${features:-?}" "$result" >"$dir/summary"
    return "$status"
}

echo "== fuzzing ${#selected[@]} harnesses, ${seconds} s each, ${parallel} at once"
failed=()
pids=()
names=()
wait_for_one() {
    local i
    while true; do
        for i in "${!pids[@]}"; do
            if ! kill -0 "${pids[$i]}" 2>/dev/null; then
                if ! wait "${pids[$i]}"; then
                    failed+=("${names[$i]}")
                fi
                cat "$work/${names[$i]}/summary"
                unset 'pids[i]' 'names[i]'
                return
            fi
        done
        sleep 1
    done
}
for entry in "${selected[@]}"; do
    read -r name max_len dict <<<"$entry"
    while [ ${#pids[@]} -ge "$parallel" ]; do
        wait_for_one
    done
    run_one "$name" "$max_len" "$dict" &
    pids+=($!)
    names+=("$name")
done
while [ ${#pids[@]} -gt 0 ]; do
    wait_for_one
done

if [ ${#failed[@]} -gt 0 ]; then
    keep_work=true
    for name in "${failed[@]}"; do
        echo "== $name found something; the end of its log ($work/$name/log):"
        tail -n 40 "$work/$name/log"
        for artifact in "$work/$name/artifacts/"*; do
            [ -e "$artifact" ] && echo "   reproduce: build/fuzz/bin/${name}_fuzzer $artifact"
        done
    done
    echo "fuzz: ${#failed[@]} of ${#selected[@]} harnesses found something: ${failed[*]}"
    echo "fuzz: $(( ${#selected[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
    exit 1
fi
echo "fuzz: all ${#selected[@]} harnesses ran ${seconds} s each and found nothing"
echo "fuzz: ${#selected[@]} passed, 0 failed"
