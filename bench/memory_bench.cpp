// Memory: resident memory after many delivered PDOs equals that after few, i.e. the
// notification path keeps nothing per PDO once it is delivered.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "pdo_flow.h"

namespace {

void BM_Memory_PdoPath(benchmark::State& state) {
    const std::uint64_t early = tavikcan_bench::Count(100'000, 100'000);
    const std::uint64_t late = tavikcan_bench::Count(10'000'000, 1'000'000);
    std::int64_t earlyKib = 0;
    std::int64_t lateKib = 0;
    tavikcan_bench::HeapFigures earlyHeap;
    tavikcan_bench::HeapFigures lateHeap;
    std::uint64_t delivered = 0;
    for (auto _ : state) {
        // One run with the same threads throughout: the early reading is taken with
        // the path drained after `early` PDOs, the late one drained after `late`.
        delivered = tavikcan_bench::RunLibraryFlowWithCheckpoint(16, late, 4096, false, early, [&] {
                        earlyKib = tavikcan_bench::ResidentKib();
                        earlyHeap = tavikcan_bench::Heap();
                    }).delivered;
        lateKib = tavikcan_bench::ResidentKib();
        lateHeap = tavikcan_bench::Heap();
    }
    if (delivered != late) {
        state.SkipWithError("not every fired PDO reached the subscriber");
        return;
    }
    state.counters["pdos_early"] = static_cast<double>(early);
    state.counters["pdos_late"] = static_cast<double>(late);
    state.counters["rss_early_kib"] = static_cast<double>(earlyKib);
    state.counters["rss_late_kib"] = static_cast<double>(lateKib);
    // Live heap tells data kept per PDO from allocator behaviour (arenas, free chunks
    // not returned), which RSS alone cannot.
    state.counters["heap_in_use_early"] = static_cast<double>(earlyHeap.inUse);
    state.counters["heap_in_use_late"] = static_cast<double>(lateHeap.inUse);
    state.counters["heap_held_early"] = static_cast<double>(earlyHeap.held);
    state.counters["heap_held_late"] = static_cast<double>(lateHeap.held);
    state.counters["malloc_arenas_early"] = static_cast<double>(earlyHeap.arenas);
    state.counters["malloc_arenas_late"] = static_cast<double>(lateHeap.arenas);
}

}  // namespace

BENCHMARK(BM_Memory_PdoPath)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
