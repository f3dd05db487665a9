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
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "frame_replay.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

namespace {

namespace Interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace sim = tavikcan::sim;
using tavikcan_bench::Conversation;
using tavikcan_bench::FrameReplay;
using tavikcan_bench::RecordedFrame;

constexpr std::uint8_t kNode = 5;
constexpr std::uint32_t kRequestId = 0x600u + kNode;
constexpr std::uint32_t kAnswerId = 0x580u + kNode;
constexpr std::uint16_t kSmallIndex = 0x2001;  // 1 KiB
constexpr std::uint16_t kLargeIndex = 0x2002;  // 64 KiB

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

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

// The node's answer to an expedited read of 0x1000:00.
bool IsMarkerAnswer(const RecordedFrame& frame) {
    return frame.id == kAnswerId && (frame.data[0] >> 5) == 2 && (frame.data[0] & 0x02) != 0 &&
           frame.data[1] == 0x00 && frame.data[2] == 0x10 && frame.data[3] == 0x00;
}

// The simulator, one node and the library connected to it through the open driver.
// Built once, on first use, by the benchmark thread; lives until exit.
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
        SetEnvironment("TAVIKCAN_SDO_BLOCK_MIN", protocol == Protocol::Default ? "64" : "0");
    }

    std::shared_ptr<Interop::TavikCanSdo> ReadRequest(std::int64_t size) {
        auto sdo = std::make_shared<Interop::TavikCanSdo>();
        sdo->NodeId(kNode);
        sdo->Index(IndexFor(size));
        sdo->SubIndex(0);
        sdo->BufferSize(static_cast<std::int32_t>(size));
        if (size >= 1024) {  // large reads land in the caller's array
            sdo->Data(Interop::ByteArray(static_cast<std::size_t>(size)));
        }
        return sdo;
    }

    // One read with the bus recorded: the frames of exactly this transfer. A transfer
    // may end with a frame of the driver's that the node does not answer (block
    // upload), which may still be on its way when the read returns. So an expedited
    // read, a marker, goes before and after the transfer, and the recording is what
    // the bus carried between the two markers' answers.
    std::vector<RecordedFrame> Record(Protocol protocol, std::int64_t size) {
        Use(protocol);
        struct Recording {
            std::mutex lock;
            std::condition_variable changed;
            std::vector<RecordedFrame> frames;
        };
        // Shared with the observer: the simulator may still be running it for a frame
        // after RemoveFrameObserver has returned.
        const auto shared = std::make_shared<Recording>();
        Recording& recording = *shared;
        const std::uint64_t observer =
            simulator_->AddFrameObserver([shared](const sim::CanFrame& f) {
                Recording& target = *shared;
                if (f.id != kRequestId && f.id != kAnswerId) {
                    return;
                }
                RecordedFrame frame;
                frame.id = f.id;
                frame.dlc = f.dlc;
                for (unsigned i = 0; i < 8 && i < f.dlc; ++i) {
                    frame.data[i] = f.data[i];
                }
                {
                    std::lock_guard<std::mutex> guard(target.lock);
                    target.frames.push_back(frame);
                }
                target.changed.notify_all();
            });
        // Waits until the bus has carried `markers` marker answers; returns the frames
        // recorded up to and including the last of them.
        auto awaitMarkers = [&](int markers) {
            std::unique_lock<std::mutex> guard(recording.lock);
            const bool seen = recording.changed.wait_for(guard, std::chrono::seconds(5), [&] {
                return std::count_if(recording.frames.begin(), recording.frames.end(),
                                     IsMarkerAnswer) >= markers;
            });
            return seen ? recording.frames : std::vector<RecordedFrame>{};
        };
        std::optional<std::string> failure;
        std::vector<RecordedFrame> frames;
        try {
            can_->SdoRead(ReadRequest(4));  // marker before
            const std::size_t start = awaitMarkers(1).size();
            can_->SdoRead(ReadRequest(size));
            can_->SdoRead(ReadRequest(4));          // marker after
            const int markers = size == 4 ? 3 : 2;  // an expedited transfer looks like one
            frames = awaitMarkers(markers);
            if (start == 0 || frames.size() < start + 2) {
                failure = "the recorded transfer did not end on the bus";
            } else {
                frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(start));
                frames.resize(frames.size() - 2);  // the marker after
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        simulator_->RemoveFrameObserver(observer);
        if (failure) {
            throw std::runtime_error(*failure);
        }
        return frames;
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

    std::uint16_t BridgePort() const { return simulator_->Port(); }
    const std::string& Bus() const { return simulator_->Options().bus_name; }

    // The object's bytes as the node holds them.
    std::vector<std::uint8_t> Expected(std::int64_t size) const {
        return simulator_->GetNode(kNode).Read(IndexFor(size), 0);
    }

  private:
    Rig() {
        try {
            sim::SimulatorOptions options;
            options.port = 0;
            options.beacon_interval = std::chrono::milliseconds(0);
            options.rawmode_holdback = std::chrono::milliseconds(0);
            simulator_ = std::make_unique<sim::Simulator>(options);
            sim::Node node = simulator_->AddEdsNode(kNode, TAVIKCAN_BENCH_DEVICE_EDS);
            for (const std::uint16_t index : {kSmallIndex, kLargeIndex}) {
                std::vector<std::uint8_t> pattern(index == kSmallIndex ? 1024 : 65536);
                for (std::size_t i = 0; i < pattern.size(); ++i) {
                    pattern[i] = static_cast<std::uint8_t>(i * 13 + index);
                }
                node.Write(index, 0, pattern);
            }
            simulator_->Start();
            SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(simulator_->Port()));
            SetEnvironment("TAVIKCAN_BRIDGE_BUS", options.bus_name);
            SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "2000");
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
    std::unique_ptr<sim::Simulator> simulator_;        // destroyed last
    std::unique_ptr<Interop::TavikCanInterface> can_;  // disconnects and unloads first
};

void ReportRates(benchmark::State& state, std::int64_t objectBytes) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * objectBytes);
}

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
