// Transfers near the bus's physical limit: SDO block transfers of 64 KiB and segmented
// transfers of 4 KiB, to the node and from it, through the client library, the open
// driver, loopback TCP and the embedded simulator with a timed bus (each frame takes its
// bits' time, waiting frames arbitrate), at 1 Mbit/s and 125 kbit/s.
//
// Each transfer is timed alone (manual time: the library call, nothing around it) and
// reports what the bus carried for it, as a frame observer saw it between two marker
// reads (sdo_recording.h): its frames in both directions, "capacity_ms", the sum of
// their FrameDuration at the bus's bit rate (the time the bus cannot be faster than),
// and "turns", the changes of direction, each a round trip through the bridge.
// bench/report.py divides:
//  - block transfers: capacity / measured time (1.0: the bus was never idle);
//  - segmented transfers: protocol limit / measured time. The protocol makes every
//    segment wait for its answer, so the limit is the capacity plus one bridge round
//    trip per turn.
// The bridge round trip is BM_Bus_BridgeRoundTrip: a bare socketcand client (no library,
// no driver) sends node 5 an expedited read of 0x1000:00 and waits for the answer,
// through the same simulator with its bus untimed: the TCP round trip, the bridge's and
// the node's work, no bus time.
// BM_Bus_SimAlone_*: the recorded frames of the same transfer sent by such a bare client
// to the simulator on the timed bus, turn by turn: what the simulator alone reaches,
// without library and driver.
//
// --smoke moves less (4 KiB by block, 1 KiB segmented); the figures keep their names.
// The simulator, the node and the library live in one rig per process, built on first
// use; each benchmark sets the bus's bit rate it needs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_bus.h"
#include "bench_support.h"
#include "frame_replay.h"
#include "sdo_recording.h"
#include "tavikcan/sim/frame_timing.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

namespace {

namespace Interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace sim = tavikcan::sim;
using tavikcan_bench::Conversation;
using tavikcan_bench::FrameReplay;
using tavikcan_bench::RecordedFrame;

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kNode = tavikcan_bench::kBenchNode;
constexpr std::uint32_t kRequestId = 0x600u + kNode;
constexpr std::uint32_t kAnswerId = 0x580u + kNode;
// Long enough for a 64 KiB block sub-block and its acknowledgement at 125 kbit/s (about
// 130 ms of bus time), short enough that a lost answer does not hold a run for long.
constexpr const char* kSdoTimeoutMs = "2000";
// How long a marker's answer may take to show up on the bus.
constexpr std::chrono::seconds kMarkerTimeout{30};

enum class Protocol { Block, Segmented };
enum class Direction { Download, Upload };

struct TransferKind {
    Protocol protocol;
    Direction direction;
};

std::int64_t SizeOf(Protocol protocol) {
    return protocol == Protocol::Block
               ? static_cast<std::int64_t>(tavikcan_bench::Count(65536, 4096))
               : static_cast<std::int64_t>(tavikcan_bench::Count(4096, 1024));
}

// The filled domain of `size` bytes: what an upload reads and what a download writes.
std::uint16_t SourceIndex(std::int64_t size) {
    switch (size) {
        case 1024:
            return tavikcan_bench::kSmallDomain;
        case 4096:
            return tavikcan_bench::kMediumDomain;
        default:
            return tavikcan_bench::kLargeDomain;
    }
}

sim::CanFrame ToSimFrame(const RecordedFrame& recorded) {
    sim::CanFrame frame;
    frame.id = recorded.id;
    frame.dlc = recorded.dlc;
    std::copy(std::begin(recorded.data), std::end(recorded.data), frame.data.begin());
    return frame;
}

// The time the bus is busy with `frames` at `bitRate`.
std::chrono::nanoseconds Capacity(const std::vector<RecordedFrame>& frames, std::uint32_t bitRate) {
    std::chrono::nanoseconds total{0};
    for (const RecordedFrame& frame : frames) {
        total += sim::FrameDuration(ToSimFrame(frame), bitRate);
    }
    return total;
}

double Milliseconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

// The simulator with node 5 on a timed bus, and the library connected to it through
// the open driver. Built once, on first use, by the benchmark thread; lives until exit.
// One benchmark thread uses it at a time.
class BusRig {
  public:
    static BusRig& Get() {
        static BusRig rig;
        return rig;
    }

    const std::string& Error() const { return error_; }

    void SetBitRate(std::uint32_t bitRate) { simulator_->SetBitRate(bitRate); }
    std::uint32_t BitRate() const { return simulator_->BitRate(); }

    // What one transfer took and what the bus carried for it.
    struct Measured {
        std::chrono::nanoseconds time{0};  // the library call alone
        std::vector<RecordedFrame> frames;
    };

    // One transfer of `kind` through the library, checked: an upload must deliver the
    // node's object, a download must leave it in the node. Throws std::runtime_error
    // (and whatever the library raises) otherwise.
    Measured Transfer(TransferKind kind, std::int64_t size) {
        tavikcan_bench::SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN",
                                       kind.protocol == Protocol::Block ? "64" : "0");
        const std::vector<std::uint8_t> pattern = tavikcan_bench::DomainPattern(SourceIndex(size));
        auto sdo = std::make_shared<Interop::TavikCanSdo>();
        sdo->NodeId(kNode);
        sdo->SubIndex(0);
        sdo->BufferSize(static_cast<std::int32_t>(size));
        Interop::ByteArray data(static_cast<std::size_t>(size));
        if (kind.direction == Direction::Download) {
            std::copy(pattern.begin(), pattern.end(), data.data());
            sdo->Index(tavikcan_bench::kDownloadTarget);
            // Emptied first, so that only this transfer can make the check pass.
            simulator_->GetNode(kNode).Write(tavikcan_bench::kDownloadTarget, 0,
                                             std::span<const std::uint8_t>{});
        } else {
            sdo->Index(SourceIndex(size));
        }
        sdo->Data(data);
        Measured measured;
        auto transfer = [&] {
            const Clock::time_point start = Clock::now();
            if (kind.direction == Direction::Download) {
                can_->SdoWrite(sdo);
            } else {
                can_->SdoRead(sdo);
            }
            measured.time = Clock::now() - start;
        };
        measured.frames = tavikcan_bench::RecordBetweenMarkers(
            *simulator_, kRequestId, kAnswerId, [this] { Marker(); }, transfer, false,
            kMarkerTimeout);
        const bool sized = sdo->Result() && sdo->Result()->Size() == size;
        bool delivered = false;
        if (kind.direction == Direction::Download) {
            delivered =
                simulator_->GetNode(kNode).Read(tavikcan_bench::kDownloadTarget, 0) == pattern;
        } else {
            delivered = std::equal(pattern.begin(), pattern.end(), sdo->Data().data());
        }
        if (!sized || !delivered) {
            throw std::runtime_error(kind.direction == Direction::Download
                                         ? "the write did not leave the data in the node"
                                         : "the read did not deliver the node's object");
        }
        return measured;
    }

    // The frames of one expedited read of 0x1000:00.
    std::vector<RecordedFrame> ExpeditedRead() {
        return tavikcan_bench::RecordBetweenMarkers(
            *simulator_, kRequestId, kAnswerId, [this] { Marker(); }, [this] { Marker(); }, true,
            kMarkerTimeout);
    }

    // Off while a bare client talks to the bridge: the bridge would otherwise also send
    // every answer to the driver, which skips them as stale, and both costs would count
    // against the bare client.
    void Disconnect() { can_->Disconnect(); }
    void Connect() {
        auto bridge = std::make_shared<Interop::TavikCanBridgeAddress>();
        bridge->IPAddress(Interop::ByteArray{127, 0, 0, 1});
        bridge->MacAddress(Interop::ByteArray{0, 0, 0, 0, 0, 0});
        can_->Connect(bridge);
    }

    std::uint16_t BridgePort() const { return simulator_->Port(); }
    const std::string& Bus() const { return simulator_->Options().bus_name; }

  private:
    BusRig() {
        try {
            const sim::SimulatorOptions options = tavikcan_bench::BenchSimulatorOptions();
            simulator_ = std::make_unique<sim::Simulator>(options);
            tavikcan_bench::AddBenchNode(*simulator_, TAVIKCAN_BENCH_DEVICE_EDS);
            simulator_->Start();
            tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_PORT",
                                           std::to_string(simulator_->Port()));
            tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_BUS", options.bus_name);
            tavikcan_bench::SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", kSdoTimeoutMs);
            Tavik::Metrology::Common::Logging::LogManager::SetLevel(
                Tavik::Metrology::Common::Logging::LogLevel::Off);
            can_ = std::make_unique<Interop::TavikCanInterface>();
            can_->Load(TAVIKCAN_OPEN_DRIVER_PATH);
            Connect();
        } catch (const std::exception& e) {
            error_ = std::string("bus benchmark setup failed: ") + e.what();
        }
    }

    // An expedited read of 0x1000:00, which brackets a recorded transfer.
    void Marker() {
        auto sdo = std::make_shared<Interop::TavikCanSdo>();
        sdo->NodeId(kNode);
        sdo->Index(0x1000);
        sdo->SubIndex(0);
        sdo->BufferSize(4);
        can_->SdoRead(sdo);
    }

    std::string error_;
    std::unique_ptr<sim::Simulator> simulator_;        // destroyed last
    std::unique_ptr<Interop::TavikCanInterface> can_;  // disconnects and unloads first
};

// The counters bench/report.py builds its figures from: per transfer, the measured time
// is the benchmark's (manual) time.
void ReportBus(benchmark::State& state, const std::vector<RecordedFrame>& frames,
               std::uint32_t bitRate, std::int64_t size) {
    const Conversation conversation = tavikcan_bench::BuildConversation(frames, kRequestId);
    state.counters["capacity_ms"] = Milliseconds(Capacity(frames, bitRate));
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["turns"] = static_cast<double>(conversation.turns.size());
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["bit_rate"] = static_cast<double>(bitRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

// One library transfer per iteration at the bit rate range(0).
void LibraryTransfer(benchmark::State& state, TransferKind kind) {
    BusRig& rig = BusRig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    const auto bitRate = static_cast<std::uint32_t>(state.range(0));
    const std::int64_t size = SizeOf(kind.protocol);
    std::vector<RecordedFrame> frames;
    try {
        rig.SetBitRate(bitRate);
        for (auto _ : state) {
            BusRig::Measured measured = rig.Transfer(kind, size);
            state.SetIterationTime(std::chrono::duration<double>(measured.time).count());
            frames = std::move(measured.frames);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    ReportBus(state, frames, bitRate, size);
}

// The bare client replays `frames` at `bitRate` for every iteration (the library's
// connection is closed meanwhile, so that only the replayed frames cross the bus), then the
// library connects again. With `manualTime` each iteration's time is the replay's own.
// False, with the state's error set, when the replay could not run or the library not
// reconnect.
bool ReplayOnBareClient(benchmark::State& state, BusRig& rig,
                        const std::vector<RecordedFrame>& frames, std::uint32_t bitRate,
                        bool manualTime) {
    bool replayed = true;
    rig.Disconnect();
    rig.SetBitRate(bitRate);
    {
        FrameReplay replay(tavikcan_bench::BuildConversation(frames, kRequestId), rig.BridgePort(),
                           rig.Bus());
        if (!replay.Ready()) {
            state.SkipWithError("no connection to the bridge for the bare client");
            replayed = false;
        }
        for (auto _ : state) {
            if (!replayed) {
                break;
            }
            const Clock::time_point start = Clock::now();
            if (!replay.RunOnce()) {
                state.SkipWithError("the bare client's connection broke");
                replayed = false;
                break;
            }
            if (manualTime) {
                state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            }
        }
    }
    try {
        rig.Connect();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    return replayed;
}

// The frames of one library transfer (recorded on the untimed bus, which is quicker)
// sent by a bare client to the simulator on the bus at range(0), one whole transfer per
// iteration.
void SimulatorAlone(benchmark::State& state, TransferKind kind) {
    BusRig& rig = BusRig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    const auto bitRate = static_cast<std::uint32_t>(state.range(0));
    const std::int64_t size = SizeOf(kind.protocol);
    std::vector<RecordedFrame> frames;
    try {
        rig.SetBitRate(0);
        frames = rig.Transfer(kind, size).frames;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (ReplayOnBareClient(state, rig, frames, bitRate, /*manualTime=*/true)) {
        ReportBus(state, frames, bitRate, size);
    }
}

// A bare client's expedited read through the bridge and the bus at range(0) (0:
// untimed), per iteration; "capacity_ms" is its two frames' bus time.
void BM_Bus_BridgeRoundTrip(benchmark::State& state) {
    BusRig& rig = BusRig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    const auto bitRate = static_cast<std::uint32_t>(state.range(0));
    std::vector<RecordedFrame> frames;
    try {
        rig.SetBitRate(0);
        frames = rig.ExpeditedRead();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (ReplayOnBareClient(state, rig, frames, bitRate, /*manualTime=*/false)) {
        state.counters["frames"] = static_cast<double>(frames.size());
        state.counters["capacity_ms"] =
            bitRate == 0 ? 0.0 : Milliseconds(Capacity(frames, bitRate));
        state.counters["bit_rate"] = static_cast<double>(bitRate);
    }
}

void BM_Bus_BlockDownload(benchmark::State& state) {
    LibraryTransfer(state, {Protocol::Block, Direction::Download});
}
void BM_Bus_BlockUpload(benchmark::State& state) {
    LibraryTransfer(state, {Protocol::Block, Direction::Upload});
}
void BM_Bus_SegmentedDownload(benchmark::State& state) {
    LibraryTransfer(state, {Protocol::Segmented, Direction::Download});
}
void BM_Bus_SegmentedUpload(benchmark::State& state) {
    LibraryTransfer(state, {Protocol::Segmented, Direction::Upload});
}
void BM_Bus_SimAlone_BlockDownload(benchmark::State& state) {
    SimulatorAlone(state, {Protocol::Block, Direction::Download});
}
void BM_Bus_SimAlone_BlockUpload(benchmark::State& state) {
    SimulatorAlone(state, {Protocol::Block, Direction::Upload});
}
void BM_Bus_SimAlone_SegmentedDownload(benchmark::State& state) {
    SimulatorAlone(state, {Protocol::Segmented, Direction::Download});
}
void BM_Bus_SimAlone_SegmentedUpload(benchmark::State& state) {
    SimulatorAlone(state, {Protocol::Segmented, Direction::Upload});
}

// One transfer per process and round: a 64 KiB block transfer takes about 1.2 s of bus
// time at 1 Mbit/s and 9.5 s at 125 kbit/s; bench/run.sh's rounds are the repetitions.
void TimedTransfer(benchmark::internal::Benchmark* b) {
    b->Arg(1'000'000)->Arg(125'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Bus_BridgeRoundTrip)
    ->Arg(0)
    ->Arg(1'000'000)
    ->Arg(125'000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bus_BlockDownload)->Apply(TimedTransfer);
BENCHMARK(BM_Bus_BlockUpload)->Apply(TimedTransfer);
BENCHMARK(BM_Bus_SegmentedDownload)->Apply(TimedTransfer);
BENCHMARK(BM_Bus_SegmentedUpload)->Apply(TimedTransfer);
BENCHMARK(BM_Bus_SimAlone_BlockDownload)->Apply(TimedTransfer);
BENCHMARK(BM_Bus_SimAlone_BlockUpload)->Apply(TimedTransfer);
BENCHMARK(BM_Bus_SimAlone_SegmentedDownload)->Apply(TimedTransfer);
BENCHMARK(BM_Bus_SimAlone_SegmentedUpload)->Apply(TimedTransfer);
