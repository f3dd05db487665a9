// The network boot (master/src/boot) through the library, the open driver, loopback TCP
// and the embedded simulator with a timed bus at 125 kbit/s: 16 EDS nodes, each with a
// DCF of 32 entries (a record of 30 and two outputs), booted by NetworkBoot.
//
// BM_Boot_Parallel: the whole network booted at once, timed alone (manual time); "bus_ms"
// is the bus time of every frame the boot put on the bus and got back (a frame observer
// sums FrameDuration of each one). bench/report.py divides bus time by boot time: the
// share of the bus's capacity the boot used (1.0: the bus never idle).
// BM_Boot_Sequential: the same 16 nodes booted one after another (a NetworkBoot of one
// slave each); its time over the parallel one's is what booting at once gains.
// Both with range(0) the simulator's frame delay in ms: /0 none (the simulated nodes
// answer at once, so that even one node at a time keeps the bus mostly busy and booting
// at once cannot gain more than the idle rest), /2 and /5 every frame that much late, as
// a device that takes its time to answer and a bridge in between do (4 and 10 ms per
// transfer); there the time one after another goes on waiting, which booting at once
// overlaps. Booting at once keeps the bus full either way, so its gain is bounded by
// (bus time + answer time) / bus time of a transfer.
//
// The slaves produce no heartbeat (the description writes 0x1017 = 0): the wait for a
// heartbeat is a period the bus cannot shorten, which would measure the producer time
// rather than the boot.
//
// Each benchmark builds its own simulator and interface, and runs once per process: the
// rounds of bench/run.sh are its repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bench_bus.h"
#include "bench_support.h"
#include "tavikcan/master/network_boot.h"
#include "tavikcan/sim/frame_timing.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace {

namespace Interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace Master = Tavik::Metrology::Can::TavikCan::Master;
namespace sim = tavikcan::sim;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBitRate = 125000;
constexpr int kRecordEntries = 30;
// 16 nodes; 3 in the smoke mode, which checks that it runs.
int Nodes() {
    return static_cast<int>(tavikcan_bench::Count(16, 3));
}

double Milliseconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Replace(std::string& text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    if (at == std::string::npos) {
        throw std::runtime_error("the sample EDS has no " + what);
    }
    text.replace(at, what.size(), with);
}

// The simulator's I/O device with a record 0x2200 of 30 UNSIGNED32 entries; `dcf` gives
// each of them (and both outputs) a ParameterValue.
std::string Device(bool dcf) {
    std::string eds = ReadText(std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds");
    Replace(eds, "[ManufacturerObjects]\nSupportedObjects=2\n",
            "[ManufacturerObjects]\nSupportedObjects=3\n3=0x2200\n");
    if (dcf) {
        Replace(eds, "[6200sub1]\n", "[6200sub1]\nParameterValue=0x11\n");
        Replace(eds, "[6200sub2]\n", "[6200sub2]\nParameterValue=0x22\n");
    }
    std::ostringstream record;
    record << "\n[2200]\nParameterName=Boot bench record\nObjectType=0x9\nSubNumber="
           << kRecordEntries + 1 << "\n\n[2200sub0]\nParameterName=Highest sub-index supported\n"
           << "ObjectType=0x7\nDataType=0x0005\nAccessType=ro\nDefaultValue=" << kRecordEntries
           << "\nPDOMapping=0\n";
    for (int sub = 1; sub <= kRecordEntries; ++sub) {
        record << "\n[2200sub" << std::hex << sub << std::dec << "]\nParameterName=Entry " << sub
               << "\nObjectType=0x7\nDataType=0x0007\nAccessType=rw\nDefaultValue=0\n";
        if (dcf) {
            record << "ParameterValue=" << 0x1000 * sub + 7 << "\n";
        }
        record << "PDOMapping=0\n";
    }
    return eds + record.str();
}

// The bus time of every frame on the bus while counting.
struct BusTime {
    std::mutex mutex;
    std::chrono::nanoseconds total{0};
    std::uint64_t frames = 0;

    void Add(const sim::CanFrame& frame) {
        const auto duration = sim::FrameDuration(frame, kBitRate);
        const std::lock_guard lock(mutex);
        total += duration;
        ++frames;
    }
    std::pair<std::chrono::nanoseconds, std::uint64_t> Take() {
        const std::lock_guard lock(mutex);
        const auto taken = std::make_pair(total, frames);
        total = std::chrono::nanoseconds(0);
        frames = 0;
        return taken;
    }
};

// A simulator with Nodes() such devices (ids 1..) on a 125 kbit/s bus, the library
// connected to it through the open driver, and the network description of them.
class BootRig {
  public:
    BootRig() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tavikcan_boot_bench_" + std::to_string(tavikcan_bench::NowNanoseconds()));
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "device.eds", std::ios::binary) << Device(false);
        std::ofstream(folder_ / "device.dcf", std::ios::binary) << Device(true);
        sim::SimulatorOptions options = tavikcan_bench::BenchSimulatorOptions();
        options.bit_rate = kBitRate;
        simulator_ = std::make_unique<sim::Simulator>(options);
        for (int node = 1; node <= Nodes(); ++node) {
            simulator_->AddEdsNode(static_cast<std::uint8_t>(node), folder_ / "device.eds");
            Master::SlaveDescription slave;
            slave.name = "node" + std::to_string(node);
            slave.nodeId = static_cast<std::uint8_t>(node);
            slave.dcf = folder_ / "device.dcf";
            slave.mandatory = true;
            slave.heartbeatProducer = 0;  // see above: no heartbeat to wait for
            slave.identity.deviceType = 0x00030191;
            slave.identity.vendorId = sim::kBuiltInVendorId;
            slave.identity.productCode = sim::kBuiltInProductCode;
            slave.identity.revision = sim::kBuiltInRevision;
            slave.identity.serial = sim::kBuiltInSerialBase + static_cast<std::uint32_t>(node);
            network_.slaves.push_back(slave);
        }
        simulator_->Start();
        observer_ = simulator_->AddFrameObserver(
            [time = busTime_](const sim::CanFrame& frame) { time->Add(frame); });
        tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(simulator_->Port()));
        tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_BUS", options.bus_name);
        tavikcan_bench::SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS",
                                       std::to_string(network_.master.sdoTimeout));
        Tavik::Metrology::Common::Logging::LogManager::SetLevel(
            Tavik::Metrology::Common::Logging::LogLevel::Off);
        can_ = std::make_unique<Interop::TavikCanInterface>();
        can_->Load(TAVIKCAN_OPEN_DRIVER_PATH);
        auto bridge = std::make_shared<Interop::TavikCanBridgeAddress>();
        bridge->IPAddress(Interop::ByteArray{127, 0, 0, 1});
        bridge->MacAddress(Interop::ByteArray{0, 0, 0, 0, 0, 0});
        can_->Connect(bridge);
    }
    ~BootRig() {
        simulator_->RemoveFrameObserver(observer_);
        can_.reset();  // disconnects and unloads before the simulator goes
        simulator_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    Interop::TavikCanInterface& Can() { return *can_; }
    const Master::NetworkDescription& Network() const { return network_; }
    BusTime& Bus() { return *busTime_; }
    void FrameDelay(std::chrono::milliseconds delay) { simulator_->SetFrameDelay(delay); }
    // Every node back where a boot finds it: pre-operational, the record at its defaults.
    void ResetNodes() {
        for (std::uint8_t id : simulator_->NodeIds()) {
            sim::Node node = simulator_->GetNode(id);
            node.SetState(sim::NmtState::kPreOperational);
            for (int sub = 1; sub <= kRecordEntries; ++sub) {
                node.WriteUnsigned(0x2200, static_cast<std::uint8_t>(sub), 0);
            }
        }
    }
    bool ConfiguredWithin(std::chrono::milliseconds limit) const {
        const auto deadline = Clock::now() + limit;
        while (!Configured()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool Configured() const {
        for (std::uint8_t id : simulator_->NodeIds()) {
            const sim::Node node = simulator_->GetNode(id);
            if (node.State() != sim::NmtState::kOperational ||
                node.ReadUnsigned(0x2200, kRecordEntries) != 0x1000u * kRecordEntries + 7) {
                return false;
            }
        }
        return true;
    }

  private:
    std::filesystem::path folder_;
    std::unique_ptr<sim::Simulator> simulator_;
    std::shared_ptr<BusTime> busTime_ = std::make_shared<BusTime>();
    std::uint64_t observer_ = 0;
    std::unique_ptr<Interop::TavikCanInterface> can_;
    Master::NetworkDescription network_;
};

void BM_Boot(benchmark::State& state, bool parallel) {
    std::unique_ptr<BootRig> rig;
    try {
        rig = std::make_unique<BootRig>();
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("boot rig: ") + e.what()).c_str());
        return;
    }
    rig->FrameDelay(std::chrono::milliseconds(state.range(0)));
    for (auto _ : state) {
        rig->ResetNodes();
        rig->Bus().Take();
        std::string failure;
        auto note = [&failure](const Master::BootReport& report) {
            for (const Master::SlaveBootReport& slave : report.slaves) {
                // One after another, each boot hears the other nodes, which its network
                // does not list (A): not a failure of the boot.
                if (failure.empty() && slave.result != Master::SlaveBootResult::kBooted &&
                    slave.result != Master::SlaveBootResult::kUnlisted) {
                    failure = slave.name + ": " + slave.detail;
                }
            }
        };
        const Clock::time_point start = Clock::now();
        try {
            if (parallel) {
                Master::NetworkBoot boot(rig->Can(), rig->Network());
                note(boot.Run());
            } else {
                for (const Master::SlaveDescription& slave : rig->Network().slaves) {
                    Master::NetworkDescription one;
                    one.master = rig->Network().master;
                    one.slaves.push_back(slave);
                    Master::NetworkBoot boot(rig->Can(), one);
                    note(boot.Run());
                }
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        const auto elapsed = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        const auto [busTime, frames] = rig->Bus().Take();
        // The slaves send no heartbeat, so a boot ends with its last NMT start sent, not
        // seen: with frames late, that start may still be on its way to the node.
        if (!failure.empty() || !rig->ConfiguredWithin(std::chrono::seconds(2))) {
            state.SkipWithError(
                ("the boot did not configure and start every node: " +
                 (failure.empty() ? std::string("the nodes say otherwise") : failure))
                    .c_str());
            return;
        }
        state.counters["bus_ms"] = Milliseconds(busTime);
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["nodes"] = static_cast<double>(Nodes());
    }
}

void BM_Boot_Parallel(benchmark::State& state) {
    BM_Boot(state, true);
}
void BM_Boot_Sequential(benchmark::State& state) {
    BM_Boot(state, false);
}

}  // namespace

BENCHMARK(BM_Boot_Parallel)
    ->Arg(0)
    ->Arg(2)
    ->Arg(5)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Boot_Sequential)
    ->Arg(0)
    ->Arg(2)
    ->Arg(5)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
