#!/usr/bin/env bash
# Runs the benchmarks in rounds and prints, per figure, the median and the range of
# its ratio to a baseline measured in the same round, then one line per goal.
#
#   bench/run.sh [--smoke] [--rounds N] [--bin-dir DIR] [--keep DIR]
#
# Each round runs every figure and then its baseline (A B, A B, ...), each in a process
# of its own, so that a slow spell of the shared machine hits both alike; the verdict
# uses the median of the rounds' ratios (default 5 rounds). --smoke is the short CI
# mode (ctest -L bench): one round from small counts. Timing never fails the script;
# only a benchmark or the simulator process that crashes (or cannot start) does.
# --keep DIR keeps each round's Google Benchmark JSON there.
set -u

here="$(cd "$(dirname "$0")" && pwd)"
bin_dir=""
smoke=0
rounds=""
keep=""
usage() {
    echo "usage: $0 [--smoke] [--rounds N] [--bin-dir DIR] [--keep DIR]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) smoke=1 ;;
        --bin-dir) [ $# -ge 2 ] || usage; shift; bin_dir="$1" ;;
        --rounds) [ $# -ge 2 ] || usage; shift; rounds="$1" ;;
        --keep) [ $# -ge 2 ] || usage; shift; keep="$1" ;;
        *) usage ;;
    esac
    shift
done
if [ -z "${bin_dir}" ]; then
    bin_dir="${here}/../build/default/bin"
    [ -d "${bin_dir}" ] || bin_dir="${here}/../build/bench/bin"
fi
if [ -z "${rounds}" ]; then
    if [ "${smoke}" -eq 1 ]; then rounds=1; else rounds=5; fi
fi
case "${rounds}" in
    '' | *[!0-9]* | 0) echo "$0: --rounds takes a whole number of 1 or more, not \"${rounds}\"" >&2; exit 2 ;;
esac

work="$(mktemp -d)"
server_pid=""
stop_server() {
    if [ -n "${server_pid}" ]; then
        exec 7>&- # the simulator process ends when its standard input does
        for _ in $(seq 50); do
            kill -0 "${server_pid}" 2>/dev/null || break
            sleep 0.1
        done
        kill "${server_pid}" 2>/dev/null
        wait "${server_pid}" 2>/dev/null
        server_pid=""
    fi
}
trap 'stop_server; rm -rf "${work}"' EXIT

if [ "${smoke}" -eq 1 ]; then
    mode=(--smoke)
    timing=(--benchmark_min_time=0.01)
else
    mode=()
    timing=(--benchmark_min_time=0.3)
fi

# The machine and its load: the figures only mean something beside them.
machine() {
    local cpu
    cpu="$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //')"
    echo "cpu ${cpu:-unknown}"
    echo "cores $(nproc 2>/dev/null || echo unknown)"
}
load() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }
{
    machine
    echo "load_before $(load)"
    echo "rounds ${rounds}"
    echo "mode $([ "${smoke}" -eq 1 ] && echo smoke || echo full)"
} >"${work}/machine.txt"

failed=0
# run <group> <round> <executable> <benchmark options...>: the JSON lands in
# ${work}/<group>.<round>.json. Environment for the run comes from ${run_env[@]}.
run_env=()
run() {
    local group="$1" round="$2" exe="$3"
    shift 3
    local out="${work}/${group}.${round}"
    if [ ! -x "${bin_dir}/${exe}" ]; then
        echo "missing benchmark executable ${bin_dir}/${exe}" >&2
        failed=1
        return
    fi
    if ! env "${run_env[@]}" "${bin_dir}/${exe}" "${mode[@]}" "$@" --benchmark_format=json \
        >"${out}.json" 2>"${out}.err"; then
        echo "benchmark ${exe} (${group}, round ${round}) failed:" >&2
        cat "${out}.err" >&2
        failed=1
    fi
}

# The simulator in a separate process for the "Remote" figures: one process for the
# whole run; its first line names its ports.
have_e2e=0
[ -x "${bin_dir}/tavikcan_bench_end_to_end" ] && have_e2e=1
remote_env=()
if [ "${have_e2e}" -eq 1 ]; then
    mkfifo "${work}/server.in"
    "${bin_dir}/tavikcan_bench_sim_server" "${here}/bench_device.eds" --nodes 1 \
        <"${work}/server.in" >"${work}/server.out" 2>"${work}/server.err" &
    server_pid=$!
    exec 7>"${work}/server.in"
    for _ in $(seq 200); do
        [ -s "${work}/server.out" ] && break
        kill -0 "${server_pid}" 2>/dev/null || break
        sleep 0.1
    done
    read -r _ bridge_port _ replay_port _ bus _ <"${work}/server.out" 2>/dev/null
    if [ -n "${bridge_port:-}" ] && [ -n "${replay_port:-}" ] && [ -n "${bus:-}" ]; then
        remote_env=(TAVIKCAN_BENCH_REMOTE_BRIDGE="${bridge_port}"
            TAVIKCAN_BENCH_REMOTE_REPLAY="${replay_port}" TAVIKCAN_BENCH_REMOTE_BUS="${bus}")
    else
        echo "the simulator process did not start:" >&2
        cat "${work}/server.err" >&2
        failed=1
    fi
fi

calls='^BM_(Direct|Library)_(TransmitP|SetNodeState|GetP)'
for round in $(seq "${rounds}"); do
    [ "${smoke}" -eq 1 ] || echo "round ${round} of ${rounds} ..." >&2
    # Guarded against direct calls in one process; logging off against compiled out
    # across the two builds.
    run calls "${round}" tavikcan_bench --benchmark_filter="${calls}" "${timing[@]}"
    run nolog "${round}" tavikcan_bench_nolog --benchmark_filter="${calls}" "${timing[@]}"
    # Notification path: saturated, one PDO in flight, paced. Each is one sample per
    # process; the rounds are the repetitions.
    run flow_lib "${round}" tavikcan_bench --benchmark_filter='^BM_Library_PdoPath/'
    run flow_base "${round}" tavikcan_bench --benchmark_filter='^BM_Baseline_QueuePdoPath/'
    run pingpong_lib "${round}" tavikcan_bench --benchmark_filter='^BM_Library_PdoLatencyPingPong'
    run pingpong_base "${round}" tavikcan_bench --benchmark_filter='^BM_Baseline_PdoLatencyPingPong'
    run paced_lib "${round}" tavikcan_bench --benchmark_filter='^BM_Library_PdoLatencyPaced'
    run paced_base "${round}" tavikcan_bench --benchmark_filter='^BM_Baseline_PdoLatencyPaced'
    run memory "${round}" tavikcan_bench --benchmark_filter='^BM_Memory_'
    if [ "${have_e2e}" -eq 1 ]; then
        e2e=tavikcan_bench_end_to_end
        run e2e_lib "${round}" "${e2e}" --benchmark_filter='^BM_Library_SdoRead(Expedited|Segmented)' "${timing[@]}"
        run e2e_limit "${round}" "${e2e}" --benchmark_filter='^BM_Limit_' "${timing[@]}"
        run e2e_sim "${round}" "${e2e}" --benchmark_filter='^BM_Sim_' "${timing[@]}"
        run nodes "${round}" "${e2e}" --benchmark_filter='^BM_Library_SdoReadNodes/' "${timing[@]}"
        run threads "${round}" "${e2e}" --benchmark_filter='^BM_Library_SdoReadThreads' "${timing[@]}"
        if [ ${#remote_env[@]} -gt 0 ]; then
            run_env=("${remote_env[@]}")
            run remote_lib "${round}" "${e2e}" --benchmark_filter='^BM_Remote_Library_' "${timing[@]}"
            run remote_limit "${round}" "${e2e}" --benchmark_filter='^BM_Remote_Limit_' "${timing[@]}"
            run_env=()
        fi
    fi
    # The simulator's timed bus: one transfer per figure and round (a 64 KiB block
    # transfer is about 9.5 s of bus time at 125 kbit/s), and the bridge round trip the
    # segmented figures' limit counts per turn.
    if [ "${have_e2e}" -eq 1 ]; then
        run bus "${round}" tavikcan_bench_bus --benchmark_filter='^BM_Bus_' "${timing[@]}"
    fi
    # The LSS master on a 125 kbit/s bus, each figure once per round.
    if [ -x "${bin_dir}/tavikcan_bench_lss" ]; then
        run lss "${round}" tavikcan_bench_lss --benchmark_filter='^BM_Lss_'
    fi
    # --- network boot: 16 nodes on a 125 kbit/s bus, each figure once per round.
    if [ -x "${bin_dir}/tavikcan_bench_boot" ]; then
        run boot "${round}" tavikcan_bench_boot --benchmark_filter='^BM_Boot_'
    fi
    # The whole bus through the capture export: 10 s of a fully loaded 1 Mbit/s bus per
    # figure (0.5 s in smoke mode), each run once per round.
    if [ -x "${bin_dir}/tavikcan_bench_capture" ]; then
        run capture "${round}" tavikcan_bench_capture --benchmark_filter='^BM_Capture_'
    fi
    # --- web: `tavikcan web` with one stream client, then `tavikcan monitor --all`, each
    # in a process of its own, on the fully loaded 1 Mbit/s bus: 10 s per figure (0.5 s in
    # smoke mode).
    if [ -x "${bin_dir}/tavikcan_bench_web" ]; then
        run web_server "${round}" tavikcan_bench_web --benchmark_filter='^BM_Web_Server'
        run web_monitor "${round}" tavikcan_bench_web --benchmark_filter='^BM_Web_Monitor'
    fi
    # --- end web
done

if [ -n "${server_pid}" ] && ! kill -0 "${server_pid}" 2>/dev/null; then
    echo "the simulator process ended during the run:" >&2
    cat "${work}/server.err" >&2
    failed=1
fi
stop_server
echo "load_after $(load)" >>"${work}/machine.txt"

python3 "${here}/report.py" "${work}" || failed=1
if [ -n "${keep}" ]; then
    mkdir -p "${keep}" && cp "${work}"/*.json "${work}/machine.txt" "${keep}/"
fi

if [ "${failed}" -ne 0 ]; then
    exit 1
fi
