/*
 * Sets up the simulator and the nodes that benchmarks talk to. AddBenchNode fills the domains with
 * DomainPattern's bytes, which a caller can compute again later to check a transfer. EnsureReaders
 * and EnsureOperationalNodes only add what the simulator lacks, so repeated calls are harmless.
 * Nodes added after EnsureOperationalNodes are not switched by it, so it belongs last.
 */
#include "bench_bus.h"

#include <chrono>

namespace tavikcan_bench {

namespace sim = tavikcan::sim;

sim::SimulatorOptions BenchSimulatorOptions() {
    sim::SimulatorOptions options;
    options.port = 0;
    options.beacon_interval = std::chrono::milliseconds(0);
    options.rawmode_holdback = std::chrono::milliseconds(0);
    return options;
}

std::vector<std::uint8_t> DomainPattern(std::uint16_t index) {
    const std::size_t size = index == kSmallDomain ? 1024 : (index == kMediumDomain ? 4096 : 65536);
    std::vector<std::uint8_t> pattern(size);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // The cast keeps the low byte, so the pattern repeats every 256 bytes. At 0x2001 it starts
        // 1, 14, 27; adding the index makes the three domains differ.
        pattern[i] = static_cast<std::uint8_t>(i * 13 + index);
    }
    return pattern;
}

void AddBenchNode(sim::Simulator& simulator, const std::filesystem::path& eds) {
    sim::Node node = simulator.AddEdsNode(kBenchNode, eds);
    for (const std::uint16_t index : {kSmallDomain, kMediumDomain, kLargeDomain}) {
        node.Write(index, 0, DomainPattern(index));
    }
}

void EnsureReaders(sim::Simulator& simulator, const std::filesystem::path& eds, std::size_t count) {
    for (std::size_t i = 0; i < count && i < kMaxReaders; ++i) {
        const auto id = static_cast<std::uint8_t>(kBenchNode + i);
        if (!simulator.FindNode(id)) {
            simulator.AddEdsNode(id, eds);
        }
    }
}

std::size_t EnsureOperationalNodes(sim::Simulator& simulator, std::size_t total) {
    std::size_t present = simulator.NodeIds().size();
    // Ids stop at 127, the highest CANopen node id, so the bus may stay below `total`.
    for (unsigned id = kFirstBusNode; id <= 127 && present < total; ++id) {
        if (!simulator.FindNode(static_cast<std::uint8_t>(id))) {
            simulator.AddDefaultNode(static_cast<std::uint8_t>(id));
            ++present;
        }
    }
    for (const std::uint8_t id : simulator.NodeIds()) {
        simulator.GetNode(id).SetState(sim::NmtState::kOperational);
    }
    return present;
}

}  // namespace tavikcan_bench
