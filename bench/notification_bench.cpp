// Notification path: PDOs per second and fetch-to-subscriber latency through the
// library, against the same producer and consumer joined by a blocking lock-free
// queue. Saturated (arguments: PDOs per notification), and latency alone: one PDO in
// flight (ping-pong) and paced at a fixed rate, where the figure is the hand-off's
// own cost rather than a backlog.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "pdo_flow.h"

namespace {

// Most PDOs fired but not yet delivered; bounds the queue in both runs alike.
constexpr std::uint64_t kWindow = 4096;

// Rate and median/p99 latency of a run; false (and the benchmark marked failed) when
// not every PDO arrived.
bool ReportFlow(benchmark::State& state, const tavikcan_bench::FlowResult& result,
                std::uint64_t count) {
    if (result.delivered != count || result.nullEntries != 0) {
        state.SkipWithError("not every fired PDO reached the subscriber");
        return false;
    }
    state.counters["pdos_per_s"] = static_cast<double>(result.delivered) / result.seconds;
    state.counters["p50_ns"] =
        static_cast<double>(tavikcan_bench::Percentile(result.latencies, 0.50));
    state.counters["p99_ns"] =
        static_cast<double>(tavikcan_bench::Percentile(result.latencies, 0.99));
    return true;
}

template <class Run>
void MeasureFlow(benchmark::State& state, Run run) {
    const auto batch = static_cast<std::int32_t>(state.range(0));
    const std::uint64_t count = tavikcan_bench::Count(4'000'000, 100'000);
    tavikcan_bench::FlowResult result;
    for (auto _ : state) {
        result = run(batch, count, kWindow, true);
    }
    if (!ReportFlow(state, result, count)) {
        return;
    }
    state.counters["batch"] = batch;
    state.counters["window"] = static_cast<double>(kWindow);
}

// Latency figures: one PDO per notification, every sample kept.
template <class Run>
void MeasureLatency(benchmark::State& state, Run run) {
    const std::uint64_t count = tavikcan_bench::Count(200'000, 20'000);
    tavikcan_bench::FlowResult result;
    for (auto _ : state) {
        result = run(count);
    }
    if (!ReportFlow(state, result, count)) {
        return;
    }
    state.counters["p999_ns"] =
        static_cast<double>(tavikcan_bench::Percentile(result.latencies, 0.999));
    state.counters["samples"] = static_cast<double>(result.latencies.size());
}

// Paced: a PDO every 2 us (500k/s); the window only guards against a stalled consumer.
constexpr std::int64_t kPacedPeriodNs = 2'000;
constexpr std::uint64_t kPacedWindow = 1 << 20;

void BM_Library_PdoLatencyPingPong(benchmark::State& state) {
    MeasureLatency(state, [](std::uint64_t count) {
        return tavikcan_bench::RunLibraryFlowPaced(1, count, 1, 0, true);
    });
}

void BM_Baseline_PdoLatencyPingPong(benchmark::State& state) {
    MeasureLatency(state, [](std::uint64_t count) {
        return tavikcan_bench::RunQueueBaselinePaced(1, count, 1, 0, true);
    });
}

void BM_Library_PdoLatencyPaced(benchmark::State& state) {
    MeasureLatency(state, [](std::uint64_t count) {
        return tavikcan_bench::RunLibraryFlowPaced(1, count, kPacedWindow, kPacedPeriodNs, true);
    });
}

void BM_Baseline_PdoLatencyPaced(benchmark::State& state) {
    MeasureLatency(state, [](std::uint64_t count) {
        return tavikcan_bench::RunQueueBaselinePaced(1, count, kPacedWindow, kPacedPeriodNs, true);
    });
}

void BM_Library_PdoPath(benchmark::State& state) {
    MeasureFlow(state, tavikcan_bench::RunLibraryFlow);
}

void BM_Baseline_QueuePdoPath(benchmark::State& state) {
    MeasureFlow(state, tavikcan_bench::RunQueueBaseline);
}

}  // namespace

BENCHMARK(BM_Library_PdoPath)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_QueuePdoPath)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_PdoLatencyPingPong)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_PdoLatencyPingPong)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_PdoLatencyPaced)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_PdoLatencyPaced)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
