// Call overhead: a guarded operation with logging off against the same no-op driver
// entry point called directly through its function pointer.
//
// Built twice: against the library (logging compiled in, level Off) and against the
// library built without logging, so the same names compare the two builds.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_driver_control.h"
#include "bench_support.h"
#include "tavikcan/core/array.h"

namespace {

using Tavik::Metrology::Can::TavikCan::Interop::ByteArray;
using Tavik::Metrology::Can::TavikCan::Interop::TavikCanPdo;

// The pointer goes through DoNotOptimize each round so that the compiler keeps an
// indirect call, as the library makes through its slot.
template <class Fn>
Fn Opaque(Fn fn) {
    benchmark::DoNotOptimize(fn);
    return fn;
}

void BM_Direct_TransmitPDO(benchmark::State& state) {
    CAN_PDO record{};
    record.cobId = 0x201;
    record.size = 8;
    for (auto _ : state) {
        benchmark::DoNotOptimize(record);
        benchmark::DoNotOptimize(Opaque(&CAN_TransmitPDO)(record));
    }
}

void BM_Library_TransmitPdo(benchmark::State& state) {
    auto& iface = tavikcan_bench::BenchInterface();
    auto pdo = std::make_shared<TavikCanPdo>();
    pdo->CobId(0x201);
    pdo->Size(8);
    const std::uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    pdo->Data(ByteArray::CopyOf(std::span<const std::uint8_t>(payload)));
    for (auto _ : state) {
        iface.TransmitPdo(pdo);
    }
}

void BM_Direct_SetNodeState(benchmark::State& state) {
    std::uint8_t node = 5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(node);
        benchmark::DoNotOptimize(Opaque(&CAN_SetNodeState)(node, 1));
    }
}

#if defined(TAVIKCAN_BENCH_HAVE_NODE_OPERATIONS)
void BM_Library_SetNodeState(benchmark::State& state) {
    auto& iface = tavikcan_bench::BenchInterface();
    std::int32_t node = 5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(node);
        iface.SetNodeState(node, 1);
    }
}
#endif

void BM_Direct_GetPDO_NonePending(benchmark::State& state) {
    BenchDriver_SetPdoPending(0);
    for (auto _ : state) {
        CAN_PDO record{};
        benchmark::DoNotOptimize(Opaque(&CAN_GetPDO)(&record));
        benchmark::DoNotOptimize(record);
    }
}

void BM_Library_GetPdo_NonePending(benchmark::State& state) {
    auto& iface = tavikcan_bench::BenchInterface();
    BenchDriver_SetPdoPending(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(iface.GetPdo());
    }
}

}  // namespace

BENCHMARK(BM_Direct_TransmitPDO);
BENCHMARK(BM_Library_TransmitPdo);
BENCHMARK(BM_Direct_SetNodeState);
#if defined(TAVIKCAN_BENCH_HAVE_NODE_OPERATIONS)
BENCHMARK(BM_Library_SetNodeState);
#endif
BENCHMARK(BM_Direct_GetPDO_NonePending);
BENCHMARK(BM_Library_GetPdo_NonePending);
