#!/usr/bin/env bash
# Runs the benchmarks and prints one line per figure: the figure, its baseline from
# the same run, the ratio, the goal and whether it is met.
#
#   bench/run.sh [--smoke] [--bin-dir DIR]
#
# --smoke is the short CI mode: the same figures from small counts. Timing never
# fails the script; only a benchmark that crashes (or cannot start) does.
set -u

here="$(cd "$(dirname "$0")" && pwd)"
bin_dir="${here}/../build/bench/bin"
smoke=0
while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) smoke=1 ;;
        --bin-dir) shift; bin_dir="$1" ;;
        *) echo "usage: $0 [--smoke] [--bin-dir DIR]" >&2; exit 2 ;;
    esac
    shift
done

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

if [ "${smoke}" -eq 1 ]; then
    mode=(--smoke)
    timing=(--benchmark_min_time=0.01 --benchmark_repetitions=1)
else
    mode=()
    timing=(--benchmark_min_time=0.2 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
fi

failed=0
# run <name> <executable> <benchmark options...>: the JSON lands in ${work}/<name>.json.
run() {
    local name="$1" exe="$2"
    shift 2
    if [ ! -x "${bin_dir}/${exe}" ]; then
        echo "missing benchmark executable ${bin_dir}/${exe}" >&2
        failed=1
        return
    fi
    if ! "${bin_dir}/${exe}" "${mode[@]}" "$@" --benchmark_format=json \
        >"${work}/${name}.json" 2>"${work}/${name}.err"; then
        echo "benchmark ${exe} ($name) failed:" >&2
        cat "${work}/${name}.err" >&2
        failed=1
    fi
}

calls='^BM_(Direct|Library)_'
# Logging off against compiled out: alternate the two builds so that a slow spell of
# the machine hits both alike.
run calls_a tavikcan_bench --benchmark_filter="${calls}" "${timing[@]}"
run nolog_a tavikcan_bench_nolog --benchmark_filter="${calls}" "${timing[@]}"
run calls_b tavikcan_bench --benchmark_filter="${calls}" "${timing[@]}"
run nolog_b tavikcan_bench_nolog --benchmark_filter="${calls}" "${timing[@]}"
run flow tavikcan_bench --benchmark_filter='PdoPath/'
run memory tavikcan_bench --benchmark_filter='^BM_Memory_'
if [ -x "${bin_dir}/tavikcan_bench_end_to_end" ]; then
    run e2e tavikcan_bench_end_to_end --benchmark_filter='.' "${timing[@]}"
fi

python3 "${here}/report.py" "${work}" || failed=1

if [ "${failed}" -ne 0 ]; then
    exit 1
fi
