// What NetworkView costs per frame of a full bus against the work `monitor --all` does on
// each frame (decode it, write its candump log line and its screen line): the web command
// adds the view's Take to a capture loop like monitor's, and its CPU goal is at most twice
// monitor's. The frames are those of a 1 Mbit/s bus with eight I/O nodes sending mapped
// TPDOs, their heartbeats and SYNC; the view keeps its default rings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/bus_decoder.h"
#include "tavikcan/master/candump_format.h"
#include "tavikcan/master/network_view.h"

namespace {

using namespace Tavik::Metrology::Can::TavikCan::Master;

constexpr int kNodes = 8;

eds::EdsFile IoDevice() {
    return eds::ReadEdsFile(TAVIKCAN_BENCH_IO_EDS);
}

// One capture batch: per node two TPDOs for each heartbeat, and a SYNC per round.
std::vector<CaptureRecord> Batch() {
    std::vector<CaptureRecord> records;
    std::int64_t time = 1700000000000000;
    for (int round = 0; records.size() < CaptureSource::kBatch; ++round) {
        for (int node = 1; node <= kNodes; ++node) {
            for (std::uint32_t base : {0x180u, 0x280u}) {
                CaptureRecord& record = records.emplace_back();
                record.frame.id = base + static_cast<std::uint32_t>(node);
                record.frame.dlc = 8;
                for (int i = 0; i < 8; ++i) {
                    record.frame.data[static_cast<std::size_t>(i)] =
                        static_cast<std::uint8_t>(round + node + i);
                }
                record.frame.timeMicros = time += 130;
            }
            if (round % 4 == 0) {
                CaptureRecord& heartbeat = records.emplace_back();
                heartbeat.frame.id = 0x700u + static_cast<std::uint32_t>(node);
                heartbeat.frame.dlc = 1;
                heartbeat.frame.data[0] = 0x05;
                heartbeat.frame.timeMicros = time += 60;
            }
        }
        CaptureRecord& sync = records.emplace_back();
        sync.frame.id = 0x080;
        sync.frame.timeMicros = time += 50;
    }
    return records;
}

void BM_MonitorAllPerFrame(benchmark::State& state) {
    BusDecoder decoder;
    const eds::EdsFile file = IoDevice();
    for (int node = 1; node <= kNodes; ++node) {
        decoder.AddNodeDescription(static_cast<std::uint8_t>(node), file);
    }
    const std::vector<CaptureRecord> batch = Batch();
    std::string out;
    std::string log;
    for (auto _ : state) {
        out.clear();
        log.clear();
        for (const CaptureRecord& record : batch) {
            const CanFrameView view = FrameViewOf(record.frame);
            log += CandumpLogLine(record.frame.timeMicros, "can0", view);
            out += AlignedScreenLine("can0", view) + "  " + decoder.Decode(record.frame).summary;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(log.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(BM_MonitorAllPerFrame);

void BM_NetworkViewTakePerFrame(benchmark::State& state) {
    NetworkView view;
    const eds::EdsFile file = IoDevice();
    for (int node = 1; node <= kNodes; ++node) {
        view.SetNodeDescription(static_cast<std::uint8_t>(node), file);
    }
    const std::vector<CaptureRecord> batch = Batch();
    for (auto _ : state) {
        view.Take(batch);
    }
    benchmark::DoNotOptimize(view.LastTraceSeq());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
    state.counters["pdoValuesPerFrame"] =
        static_cast<double>(view.LastPdoValueSeq()) / static_cast<double>(view.LastTraceSeq());
}
BENCHMARK(BM_NetworkViewTakePerFrame);

}  // namespace
