// The LSS master (master/src/lss) through the library, the open driver, loopback TCP and
// the embedded simulator with a timed bus at 125 kbit/s.
//
// BM_Lss_AssignAll: assign-all of 8 unconfigured nodes, timed alone (manual time). Its
// least possible time, "minimum_ms", is what its steps need with the step time-out it
// used: every LSS frame's bus time (a frame observer sums FrameDuration of each frame on
// 0x7E5 and 0x7E4), where a step that nobody answered counts its time-out instead of its
// request frame (the request lies within the wait), and the closing fastscan reset that
// nobody answers counts the answer time-out it waited. bench/report.py divides minimum by
// time: 1.0 would be a master that costs nothing beyond the bus and the waits.
// BM_Lss_Fastscan/0 and /1: one fastscan of one node of 8, from nothing known and with
// vendor and product known (only revision and serial are scanned); their ratio is the
// known-product scan's share of a full one.
//
// Each benchmark builds its own simulator and interface, and runs once per process: the
// rounds of bench/run.sh are its repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "bench_bus.h"
#include "bench_support.h"
#include "tavikcan/master/frame_port.h"
#include "tavikcan/master/lss_master.h"
#include "tavikcan/sim/frame_timing.h"
#include "tavikcan/sim/lss.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

namespace {

namespace Interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace Master = Tavik::Metrology::Can::TavikCan::Master;
namespace sim = tavikcan::sim;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBitRate = 125000;
// 8 nodes; 2 in the smoke mode, which checks that it runs.
int Nodes() {
    return static_cast<int>(tavikcan_bench::Count(8, 2));
}

double Milliseconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

// The bus time of every LSS frame, as the simulator's bus carried it.
struct LssBusTime {
    std::mutex mutex;
    std::chrono::nanoseconds total{0};
    std::uint64_t frames = 0;

    void Add(const sim::CanFrame& frame) {
        if (frame.extended || (frame.id != sim::kLssMasterId && frame.id != sim::kLssSlaveId)) {
            return;
        }
        const auto duration = sim::FrameDuration(frame, kBitRate);
        const std::lock_guard lock(mutex);
        total += duration;
        ++frames;
    }
};

// A simulator with `nodes` unconfigured built-in devices on a 125 kbit/s bus, the library
// connected to it with the open driver, and an LSS master on a frame port.
class LssRig {
  public:
    explicit LssRig(int nodes) {
        sim::SimulatorOptions options = tavikcan_bench::BenchSimulatorOptions();
        options.bit_rate = kBitRate;
        simulator_ = std::make_unique<sim::Simulator>(options);
        for (int i = 0; i < nodes; ++i) {
            simulator_->AddUnconfiguredNode();
        }
        simulator_->Start();
        observer_ = simulator_->AddFrameObserver(
            [time = busTime_](const sim::CanFrame& frame) { time->Add(frame); });
        tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(simulator_->Port()));
        tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_BUS", options.bus_name);
        Tavik::Metrology::Common::Logging::LogManager::SetLevel(
            Tavik::Metrology::Common::Logging::LogLevel::Off);
        can_ = std::make_unique<Interop::TavikCanInterface>();
        can_->Load(TAVIKCAN_OPEN_DRIVER_PATH);
        auto bridge = std::make_shared<Interop::TavikCanBridgeAddress>();
        bridge->IPAddress(Interop::ByteArray{127, 0, 0, 1});
        bridge->MacAddress(Interop::ByteArray{0, 0, 0, 0, 0, 0});
        can_->Connect(bridge);
        port_ = std::make_unique<Master::FramePort>(
            *can_, std::vector<std::uint32_t>{Master::LssMaster::kSlaveId});
        port_->Install();
        lss_ = std::make_unique<Master::LssMaster>(*port_, Master::DefaultLssTimeouts(kBitRate));
    }
    ~LssRig() {
        simulator_->RemoveFrameObserver(observer_);
        lss_.reset();
        port_.reset();
        can_.reset();  // disconnects and unloads before the simulator goes
    }

    Master::LssMaster& Lss() { return *lss_; }
    sim::Simulator& Simulator() { return *simulator_; }
    // The bus time of the LSS frames since the last call, and their number.
    std::pair<std::chrono::nanoseconds, std::uint64_t> TakeBusTime() {
        const std::lock_guard lock(busTime_->mutex);
        const auto taken = std::make_pair(busTime_->total, busTime_->frames);
        busTime_->total = std::chrono::nanoseconds(0);
        busTime_->frames = 0;
        return taken;
    }

  private:
    std::unique_ptr<sim::Simulator> simulator_;
    std::shared_ptr<LssBusTime> busTime_ = std::make_shared<LssBusTime>();
    std::uint64_t observer_ = 0;
    std::unique_ptr<Interop::TavikCanInterface> can_;
    std::unique_ptr<Master::FramePort> port_;
    std::unique_ptr<Master::LssMaster> lss_;
};

void BM_Lss_AssignAll(benchmark::State& state) {
    std::unique_ptr<LssRig> rig;
    try {
        rig = std::make_unique<LssRig>(Nodes());
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("LSS rig: ") + e.what()).c_str());
        return;
    }
    for (auto _ : state) {
        rig->TakeBusTime();
        const Master::LssStatistics before = rig->Lss().Statistics();
        Master::AssignOptions options;
        options.firstNodeId = 10;
        std::vector<Master::AssignedNode> assigned;
        const Clock::time_point start = Clock::now();
        try {
            assigned = rig->Lss().AssignAll(options);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        const auto elapsed = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        if (assigned.size() != static_cast<std::size_t>(Nodes()) ||
            rig->Simulator().NodeIds().size() != static_cast<std::size_t>(Nodes())) {
            state.SkipWithError("assign-all did not give every node an id");
            return;
        }
        const auto [busTime, frames] = rig->TakeBusTime();
        const Master::LssStatistics& after = rig->Lss().Statistics();
        const auto silent = after.silentSteps - before.silentSteps;
        const auto failed = after.failedWaits - before.failedWaits;
        const Master::LssTimeouts& timeouts = rig->Lss().Timeouts();
        const auto meanFrame =
            frames ? busTime / static_cast<std::int64_t>(frames) : std::chrono::nanoseconds(0);
        const auto minimum = busTime - static_cast<std::int64_t>(silent + failed) * meanFrame +
                             static_cast<std::int64_t>(silent) * timeouts.step +
                             static_cast<std::int64_t>(failed) * timeouts.answer;
        state.counters["minimum_ms"] = Milliseconds(minimum);
        state.counters["bus_ms"] = Milliseconds(busTime);
        state.counters["lss_frames"] = static_cast<double>(frames);
        state.counters["answered"] =
            static_cast<double>(after.answeredRequests - before.answeredRequests);
        state.counters["silent_steps"] = static_cast<double>(silent);
        state.counters["silent_openings"] = static_cast<double>(failed);
        state.counters["step_ms"] = static_cast<double>(timeouts.step.count());
        state.counters["nodes"] = static_cast<double>(assigned.size());
    }
}

// range(0): 0 from nothing known, 1 with vendor and product known.
void BM_Lss_Fastscan(benchmark::State& state) {
    std::unique_ptr<LssRig> rig;
    try {
        rig = std::make_unique<LssRig>(Nodes());
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("LSS rig: ") + e.what()).c_str());
        return;
    }
    Master::FastscanOptions options;
    if (state.range(0) == 1) {
        options.Know(Master::LssField::kVendorId, sim::kBuiltInVendorId)
            .Know(Master::LssField::kProductCode, sim::kBuiltInProductCode);
    }
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::optional<Master::LssIdentity> found;
        try {
            found = rig->Lss().Fastscan(options);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!found || found->serialNumber != sim::kUnconfiguredSerialBase + 1) {
            state.SkipWithError("the fastscan did not find the lowest node");
            return;
        }
        // Back to waiting, unconfigured, for the next scan.
        rig->Lss().SwitchGlobal(Master::LssMaster::Mode::kWaiting);
        state.counters["step_ms"] = static_cast<double>(rig->Lss().Timeouts().step.count());
    }
}

}  // namespace

BENCHMARK(BM_Lss_AssignAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lss_Fastscan)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
