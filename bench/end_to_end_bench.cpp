// End to end: SDO reads through the client library, the open driver, loopback TCP and
// the embedded bridge simulator, against the limit: the same conversation's frames
// replayed over a bare loopback TCP connection (frame_replay.h).
//
// Objects: 0x1000:00 (4 bytes, expedited) and two domains of 1 KiB and 64 KiB on a
// node made from bench_device.eds. "Segmented" is what the driver does by default for
// these sizes, which is block transfer (TAVIKCAN_SDO_BLOCK_MIN, 64 bytes); the
// "SegmentedPlain" figures switch block transfer off and measure plain segmented
// transfers. Each library benchmark reports the frames of one transfer as the
// simulator's bus saw them, and the protocol they show.
//
// Further figures: expedited reads with 1, 10 and 100 operational nodes on the bus
// (built-in I/O devices sending their TPDOs and heartbeats), reads from 1 to 8 host
// threads each reading its own node, and the "Remote" figures against the simulator
// in a separate process (bench_sim_server.cpp, started by bench/run.sh), whose
// baseline is the same frames replayed by that process. The embedded and the remote
// figures each need a process of their own: both load the open driver.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_bus.h"
#include "bench_support.h"
#include "frame_replay.h"
#include "host_cpu.h"
#include "sdo_recording.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

namespace {

namespace Interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace sim = tavikcan::sim;
using tavikcan_bench::Conversation;
using tavikcan_bench::FrameReplay;
using tavikcan_bench::RecordedFrame;

constexpr std::uint8_t kNode = tavikcan_bench::kBenchNode;
constexpr std::uint32_t kRequestId = 0x600u + kNode;
constexpr std::uint32_t kAnswerId = 0x580u + kNode;
constexpr std::uint16_t kSmallIndex = tavikcan_bench::kSmallDomain;  // 1 KiB
constexpr std::uint16_t kLargeIndex = tavikcan_bench::kLargeDomain;  // 64 KiB

enum class Protocol { Default, PlainSegmented };

std::uint16_t IndexFor(std::int64_t size) {
    return size == 4 ? 0x1000 : (size <= 1024 ? kSmallIndex : kLargeIndex);
}

// "expedited", "segmented" or "block", from the first request and answer of a transfer.
const char* ProtocolName(const std::vector<RecordedFrame>& frames) {
    for (const RecordedFrame& frame : frames) {
        if (frame.id == kRequestId && (frame.data[0] >> 5) == 5) {
            return "block";
        }
        if (frame.id == kAnswerId && (frame.data[0] >> 5) == 2) {
            return (frame.data[0] & 0x02) != 0 ? "expedited" : "segmented";
        }
    }
    return "unknown";
}

// Which rig this process built first: the embedded one and the remote one both load
// the open driver and steer it through the environment, so a process has one of them.
enum class RigKind { None, Embedded, Remote };
std::atomic<RigKind> builtRig{RigKind::None};

// Claims the process for `kind`; an error text when the other rig has it.
std::string ClaimProcess(RigKind kind) {
    RigKind expected = RigKind::None;
    if (builtRig.compare_exchange_strong(expected, kind) || expected == kind) {
        return {};
    }
    return "the embedded and the remote figures run in processes of their own "
           "(--benchmark_filter)";
}

// The simulator, one node and the library connected to it through the open driver.
// Built once, on first use, by a benchmark thread; lives until exit.
class Rig {
  public:
    static Rig& Get() {
        static Rig rig;
        return rig;
    }

    const std::string& Error() const { return error_; }
    Interop::TavikCanInterface& Can() { return *can_; }

    void Use(Protocol protocol) {
        // The driver reads this when a transfer starts.
        tavikcan_bench::SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN",
                                       protocol == Protocol::Default ? "64" : "0");
    }

    std::shared_ptr<Interop::TavikCanSdo> ReadRequest(std::int64_t size,
                                                      std::uint8_t node = kNode) {
        auto sdo = std::make_shared<Interop::TavikCanSdo>();
        sdo->NodeId(node);
        sdo->Index(IndexFor(size));
        sdo->SubIndex(0);
        sdo->BufferSize(static_cast<std::int32_t>(size));
        if (size >= 1024) {  // large reads land in the caller's array
            sdo->Data(Interop::ByteArray(static_cast<std::size_t>(size)));
        }
        return sdo;
    }

    // One read with the bus recorded: the frames of exactly this transfer
    // (sdo_recording.h).
    std::vector<RecordedFrame> Record(Protocol protocol, std::int64_t size) {
        Use(protocol);
        return tavikcan_bench::RecordBetweenMarkers(
            *simulator_, kRequestId, kAnswerId, [this] { can_->SdoRead(ReadRequest(4)); },
            [this, size] { can_->SdoRead(ReadRequest(size)); }, size == 4, std::chrono::seconds(5));
    }

    // The library's connection to the simulator (port and bus from the environment).
    void Connect() {
        auto bridge = std::make_shared<Interop::TavikCanBridgeAddress>();
        bridge->IPAddress(Interop::ByteArray{127, 0, 0, 1});
        bridge->MacAddress(Interop::ByteArray{0, 0, 0, 0, 0, 0});
        can_->Connect(bridge);
    }
    // Off while another client replays frames: the bridge would otherwise also send
    // every answer to the driver, which skips them as stale, and both costs would
    // count against the replay.
    void Disconnect() { can_->Disconnect(); }

    // Readers for `count` host threads (nodes 5 .. 5 + count - 1). Any thread.
    void EnsureReaders(std::size_t count) {
        std::lock_guard<std::mutex> guard(nodesLock_);
        tavikcan_bench::EnsureReaders(*simulator_, TAVIKCAN_BENCH_DEVICE_EDS, count);
    }
    // At least `total` operational nodes on the bus; returns how many there are.
    std::size_t EnsureOperationalNodes(std::size_t total) {
        std::lock_guard<std::mutex> guard(nodesLock_);
        return tavikcan_bench::EnsureOperationalNodes(*simulator_, total);
    }

    std::uint16_t BridgePort() const { return simulator_->Port(); }
    const std::string& Bus() const { return simulator_->Options().bus_name; }

    // The object's bytes as the node holds them.
    std::vector<std::uint8_t> Expected(std::int64_t size) const {
        return simulator_->GetNode(kNode).Read(IndexFor(size), 0);
    }

  private:
    Rig() {
        error_ = ClaimProcess(RigKind::Embedded);
        if (!error_.empty()) {
            return;
        }
        try {
            const sim::SimulatorOptions options = tavikcan_bench::BenchSimulatorOptions();
            simulator_ = std::make_unique<sim::Simulator>(options);
            tavikcan_bench::AddBenchNode(*simulator_, TAVIKCAN_BENCH_DEVICE_EDS);
            simulator_->Start();
            tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_PORT",
                                           std::to_string(simulator_->Port()));
            tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_BUS", options.bus_name);
            tavikcan_bench::SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "2000");
            Tavik::Metrology::Common::Logging::LogManager::SetLevel(
                Tavik::Metrology::Common::Logging::LogLevel::Off);
            can_ = std::make_unique<Interop::TavikCanInterface>();
            can_->Load(TAVIKCAN_OPEN_DRIVER_PATH);
            Connect();
        } catch (const std::exception& e) {
            error_ = std::string("end-to-end setup failed: ") + e.what();
        }
    }

    std::string error_;
    std::mutex nodesLock_;                             // node additions from several threads
    std::unique_ptr<sim::Simulator> simulator_;        // destroyed last
    std::unique_ptr<Interop::TavikCanInterface> can_;  // disconnects and unloads first
};

void ReportRates(benchmark::State& state, std::int64_t objectBytes) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * objectBytes);
}

// The host's CPU time (host_cpu.h) over a benchmark loop, reported per iteration as
// counter "host_cpu_ns": begun just before the loop, ended just after it.
class HostCpuMeter {
  public:
    HostCpuMeter() : start_(tavikcan_bench::HostCpuNanoseconds()) {}
    void Report(benchmark::State& state) const {
        const std::optional<std::int64_t> end = tavikcan_bench::HostCpuNanoseconds();
        if (start_ && end && state.iterations() > 0) {
            state.counters["host_cpu_ns"] =
                static_cast<double>(*end - *start_) / static_cast<double>(state.iterations());
        }
    }

  private:
    std::optional<std::int64_t> start_;
};

void LibraryRead(benchmark::State& state, Protocol protocol, std::int64_t size) {
    Rig& rig = Rig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    std::vector<RecordedFrame> frames;
    try {
        frames = rig.Record(protocol, size);
        // One checked read before timing: the figures are of reads that deliver.
        auto sdo = rig.ReadRequest(size);
        rig.Can().SdoRead(sdo);
        const auto expected = rig.Expected(size);
        if (sdo->Result()->Size() != size ||
            !std::equal(expected.begin(), expected.end(), sdo->Data().data())) {
            state.SkipWithError("the read did not deliver the node's object");
            return;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const Conversation conversation = tavikcan_bench::BuildConversation(frames, kRequestId);
    auto sdo = rig.ReadRequest(size);
    for (auto _ : state) {
        rig.Can().SdoRead(sdo);
    }
    ReportRates(state, size);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["round_trips"] = static_cast<double>(conversation.turns.size());
    state.counters["wire_bytes"] = static_cast<double>(conversation.bytes);
    state.SetLabel(ProtocolName(frames));
}

// Who answers the replayed frames.
enum class Answerer { OwnServer, Simulator };

// The recorded frames of one read sent again over a connection of their own: to a
// server that replays the answers (the limit), or to the simulator, whose node
// answers them (the simulator's share of the end-to-end time, without library and
// driver).
void Replay(benchmark::State& state, Answerer answerer, Protocol protocol, std::int64_t size) {
    Rig& rig = Rig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    std::vector<RecordedFrame> frames;
    try {
        frames = rig.Record(protocol, size);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Conversation conversation = tavikcan_bench::BuildConversation(frames, kRequestId);
    bool replayed = true;
    {
        std::optional<FrameReplay> replay;
        if (answerer == Answerer::OwnServer) {
            replay.emplace(std::move(conversation));
        } else {
            rig.Disconnect();
            replay.emplace(std::move(conversation), rig.BridgePort(), rig.Bus());
        }
        if (!replay->Ready()) {
            state.SkipWithError("no loopback TCP connection for the replay");
            replayed = false;
        }
        for (auto _ : state) {
            if (!replayed || !replay->RunOnce()) {
                if (replayed) {
                    state.SkipWithError("the loopback connection broke");
                }
                replayed = false;
                break;
            }
        }
    }
    if (answerer == Answerer::Simulator) {
        try {
            rig.Connect();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    if (!replayed) {
        return;
    }
    ReportRates(state, size);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.SetLabel(ProtocolName(frames));
}

void LimitReplay(benchmark::State& state, Protocol protocol, std::int64_t size) {
    Replay(state, Answerer::OwnServer, protocol, size);
}
void SimulatorReplay(benchmark::State& state, Protocol protocol, std::int64_t size) {
    Replay(state, Answerer::Simulator, protocol, size);
}

void BM_Library_SdoReadExpedited(benchmark::State& state) {
    LibraryRead(state, Protocol::Default, 4);
}
void BM_Limit_TcpExpedited(benchmark::State& state) {
    LimitReplay(state, Protocol::Default, 4);
}
void BM_Library_SdoReadSegmented(benchmark::State& state) {
    LibraryRead(state, Protocol::Default, state.range(0));
}
void BM_Limit_TcpSegmented(benchmark::State& state) {
    LimitReplay(state, Protocol::Default, state.range(0));
}
void BM_Library_SdoReadSegmentedPlain(benchmark::State& state) {
    LibraryRead(state, Protocol::PlainSegmented, state.range(0));
}
void BM_Limit_TcpSegmentedPlain(benchmark::State& state) {
    LimitReplay(state, Protocol::PlainSegmented, state.range(0));
}

void BM_Sim_SocketcandExpedited(benchmark::State& state) {
    SimulatorReplay(state, Protocol::Default, 4);
}
void BM_Sim_SocketcandSegmented(benchmark::State& state) {
    SimulatorReplay(state, Protocol::Default, state.range(0));
}
void BM_Sim_SocketcandSegmentedPlain(benchmark::State& state) {
    SimulatorReplay(state, Protocol::PlainSegmented, state.range(0));
}

// ---- Many nodes and many host threads --------------------------------------------

// Expedited reads of node 5 with `range(0)` operational nodes on the bus.
void BM_Library_SdoReadNodes(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    std::size_t nodes = 0;
    auto sdo = rig.ReadRequest(4);
    try {
        nodes = rig.EnsureOperationalNodes(static_cast<std::size_t>(state.range(0)));
        rig.Can().SdoRead(sdo);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        rig.Can().SdoRead(sdo);
    }
    ReportRates(state, 4);
    state.counters["nodes"] = static_cast<double>(nodes);
}

// Each host thread reads node 5 + its index, expedited; items_per_second is the sum
// over the threads.
void BM_Library_SdoReadThreads(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    const auto node = static_cast<std::uint8_t>(kNode + state.thread_index());
    auto sdo = rig.ReadRequest(4, node);
    try {
        rig.EnsureReaders(static_cast<std::size_t>(state.threads()));
        rig.Can().SdoRead(sdo);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        rig.Can().SdoRead(sdo);
    }
    ReportRates(state, 4);
}

// ---- Against the simulator in a separate process -----------------------------------

// The separate simulator process, as bench/run.sh passes it in the environment.
struct RemoteEndpoints {
    std::uint16_t bridge = 0;
    std::uint16_t replay = 0;
    std::string bus;
};

std::optional<RemoteEndpoints> RemoteFromEnvironment() {
    const char* bridge = std::getenv("TAVIKCAN_BENCH_REMOTE_BRIDGE");
    const char* replay = std::getenv("TAVIKCAN_BENCH_REMOTE_REPLAY");
    const char* bus = std::getenv("TAVIKCAN_BENCH_REMOTE_BUS");
    if (bridge == nullptr || replay == nullptr || bus == nullptr) {
        return std::nullopt;
    }
    RemoteEndpoints remote;
    remote.bridge = static_cast<std::uint16_t>(std::strtoul(bridge, nullptr, 10));
    remote.replay = static_cast<std::uint16_t>(std::strtoul(replay, nullptr, 10));
    remote.bus = bus;
    if (remote.bridge == 0 || remote.replay == 0 || remote.bus.empty()) {
        return std::nullopt;
    }
    return remote;
}

constexpr const char* kNoRemote =
    "no simulator process (TAVIKCAN_BENCH_REMOTE_BRIDGE, _REPLAY, _BUS; bench/run.sh sets "
    "them)";

// The library connected through the open driver to the separate simulator process.
class RemoteRig {
  public:
    static RemoteRig& Get() {
        static RemoteRig rig;
        return rig;
    }
    const std::string& Error() const { return error_; }
    Interop::TavikCanInterface& Can() { return *can_; }

  private:
    RemoteRig() {
        const std::optional<RemoteEndpoints> remote = RemoteFromEnvironment();
        if (!remote) {
            error_ = kNoRemote;
            return;
        }
        error_ = ClaimProcess(RigKind::Remote);
        if (!error_.empty()) {
            return;
        }
        try {
            tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(remote->bridge));
            tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_BUS", remote->bus);
            tavikcan_bench::SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "2000");
            tavikcan_bench::SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", "64");
            Tavik::Metrology::Common::Logging::LogManager::SetLevel(
                Tavik::Metrology::Common::Logging::LogLevel::Off);
            can_ = std::make_unique<Interop::TavikCanInterface>();
            can_->Load(TAVIKCAN_OPEN_DRIVER_PATH);
            auto bridge = std::make_shared<Interop::TavikCanBridgeAddress>();
            bridge->IPAddress(Interop::ByteArray{127, 0, 0, 1});
            bridge->MacAddress(Interop::ByteArray{0, 0, 0, 0, 0, 0});
            can_->Connect(bridge);
        } catch (const std::exception& e) {
            error_ = std::string("connecting to the simulator process failed: ") + e.what();
        }
    }

    std::string error_;
    std::unique_ptr<Interop::TavikCanInterface> can_;
};

// Reads of node 5 in the simulator process: 0x1000:00 (4 bytes) or the 64 KiB domain.
void RemoteLibraryRead(benchmark::State& state, std::int64_t size) {
    RemoteRig& rig = RemoteRig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    auto sdo = std::make_shared<Interop::TavikCanSdo>();
    sdo->NodeId(kNode);
    sdo->Index(IndexFor(size));
    sdo->SubIndex(0);
    sdo->BufferSize(static_cast<std::int32_t>(size));
    if (size >= 1024) {
        sdo->Data(Interop::ByteArray(static_cast<std::size_t>(size)));
    }
    try {
        rig.Can().SdoRead(sdo);  // checked once before timing
        bool delivered = sdo->Result()->Size() == size;
        if (delivered && size >= 1024) {
            const std::vector<std::uint8_t> expected =
                tavikcan_bench::DomainPattern(IndexFor(size));
            delivered = std::equal(expected.begin(), expected.end(), sdo->Data().data());
        }
        if (!delivered) {
            state.SkipWithError("the read did not deliver the node's object");
            return;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const HostCpuMeter cpu;
    for (auto _ : state) {
        rig.Can().SdoRead(sdo);
    }
    cpu.Report(state);
    ReportRates(state, size);
}

// The same transfer's frames, recorded on the embedded simulator, replayed by the
// simulator process's replay service: a TCP ping-pong of the same messages between
// the same two processes.
void RemoteLimitReplay(benchmark::State& state, std::int64_t size) {
    const std::optional<RemoteEndpoints> remote = RemoteFromEnvironment();
    if (!remote) {
        state.SkipWithError(kNoRemote);
        return;
    }
    Rig& rig = Rig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    std::vector<RecordedFrame> frames;
    try {
        frames = rig.Record(Protocol::Default, size);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    FrameReplay replay(tavikcan_bench::BuildConversation(frames, kRequestId),
                       tavikcan_bench::RemoteReplay{remote->replay});
    if (!replay.Ready()) {
        state.SkipWithError("the simulator process's replay service did not take the frames");
        return;
    }
    const HostCpuMeter cpu;
    for (auto _ : state) {
        if (!replay.RunOnce()) {
            state.SkipWithError("the connection to the replay service broke");
            return;
        }
    }
    cpu.Report(state);
    ReportRates(state, size);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.SetLabel(ProtocolName(frames));
}

void BM_Remote_Library_SdoReadExpedited(benchmark::State& state) {
    RemoteLibraryRead(state, 4);
}
void BM_Remote_Library_SdoReadSegmented(benchmark::State& state) {
    RemoteLibraryRead(state, state.range(0));
}
void BM_Remote_Limit_TcpExpedited(benchmark::State& state) {
    RemoteLimitReplay(state, 4);
}
void BM_Remote_Limit_TcpSegmented(benchmark::State& state) {
    RemoteLimitReplay(state, state.range(0));
}

}  // namespace

// Real time: the benchmark thread mostly waits on the network.
BENCHMARK(BM_Library_SdoReadExpedited)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Limit_TcpExpedited)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Library_SdoReadSegmented)
    ->Arg(1024)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Limit_TcpSegmented)
    ->Arg(1024)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Library_SdoReadSegmentedPlain)
    ->Arg(1024)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Limit_TcpSegmentedPlain)
    ->Arg(1024)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sim_SocketcandExpedited)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sim_SocketcandSegmented)
    ->Arg(1024)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sim_SocketcandSegmentedPlain)
    ->Arg(1024)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Library_SdoReadNodes)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Library_SdoReadThreads)
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Remote_Library_SdoReadExpedited)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Remote_Limit_TcpExpedited)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Remote_Library_SdoReadSegmented)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Remote_Limit_TcpSegmented)->Arg(65536)->UseRealTime()->Unit(benchmark::kMicrosecond);
