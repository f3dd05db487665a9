// The simulator alone with many nodes on its bus: expedited SDO reads of node 5's
// 0x1000:00 over a bare socketcand connection (frame_replay.h), with 1, 10 or 100
// operational built-in nodes. Every node sees every frame on the bus, so this shows what
// a frame that concerns one node costs the others. The nodes' heartbeats and event
// timers are off: nothing but node 5's answers reaches the replaying client.
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <optional>

#include "frame_replay.h"
#include "tavikcan/sim/simulator.h"

namespace {

namespace sim = tavikcan::sim;
using tavikcan_bench::FrameReplay;
using tavikcan_bench::RecordedFrame;

constexpr std::uint8_t kNode = 5;

void BM_Sim_ExpeditedManyNodes(benchmark::State& state) {
    const auto node_count = static_cast<int>(state.range(0));
    std::optional<sim::Simulator> simulator;
    try {
        sim::SimulatorOptions options;
        options.port = 0;
        options.beacon_interval = std::chrono::milliseconds(0);
        options.rawmode_holdback = std::chrono::milliseconds(0);
        simulator.emplace(options);
        for (int i = 0; i < node_count; ++i) {
            // Node 5 always, then the others around it.
            const auto id = static_cast<std::uint8_t>(i == 0 ? kNode : (i <= 4 ? i : i + 1));
            sim::Node node = simulator->AddDefaultNode(id);
            node.WriteUnsigned(0x1017, 0, 0);  // no heartbeat
            node.WriteUnsigned(0x1800, 5, 0);  // no event-timer TPDO
            node.SetInputsChanging(false);
        }
        simulator->Start();
        for (std::uint8_t id : simulator->NodeIds()) {
            simulator->GetNode(id).SetState(sim::NmtState::kOperational);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    RecordedFrame request{0x600u + kNode, 8, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}};
    RecordedFrame answer{0x580u + kNode, 8, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x03, 0x00}};
    FrameReplay replay(tavikcan_bench::BuildConversation({request, answer}, request.id),
                       simulator->Port(), simulator->Options().bus_name);
    if (!replay.Ready()) {
        state.SkipWithError("no loopback TCP connection for the replay");
        return;
    }
    for (auto _ : state) {
        if (!replay.RunOnce()) {
            state.SkipWithError("the loopback connection broke");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_Sim_ExpeditedManyNodes)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
