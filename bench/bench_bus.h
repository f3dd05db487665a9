// The simulated bus of the end-to-end benchmarks, the same in the benchmark process
// (embedded simulator) and in the separate simulator process (bench_sim_server.cpp):
// node 5 from bench_device.eds with its three domains filled, further readers from the
// same file, and as many operational built-in I/O devices as a figure asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tavikcan/sim/simulator.h"

namespace tavikcan_bench {

constexpr std::uint8_t kBenchNode = 5;
constexpr std::uint16_t kSmallDomain = 0x2001;   // 1 KiB
constexpr std::uint16_t kLargeDomain = 0x2002;   // 64 KiB
constexpr std::uint16_t kMediumDomain = 0x2003;  // 4 KiB
// Empty at first: what transfers to the node write (up to 64 KiB).
constexpr std::uint16_t kDownloadTarget = 0x2004;
// Readers of the multi-thread figure are nodes 5 .. 5 + kMaxReaders - 1; the built-in
// devices that fill the bus take ids from kFirstBusNode on.
constexpr std::size_t kMaxReaders = 8;
constexpr std::uint8_t kFirstBusNode = 20;

/// A loopback bridge on a free port, without beacons or raw-mode hold-back.
tavikcan::sim::SimulatorOptions BenchSimulatorOptions();

/// Adds node 5 from `eds` with its three domains filled with a known pattern.
void AddBenchNode(tavikcan::sim::Simulator& simulator, const std::filesystem::path& eds);

/// The pattern the domain at `index` holds (kSmallDomain, kMediumDomain, kLargeDomain).
std::vector<std::uint8_t> DomainPattern(std::uint16_t index);

/// Makes sure nodes 5 .. 5 + count - 1 exist (the extra ones from `eds`, no domains).
void EnsureReaders(tavikcan::sim::Simulator& simulator, const std::filesystem::path& eds,
                   std::size_t count);

/// Adds built-in I/O devices from kFirstBusNode on until the bus has `total` nodes, and
/// puts every node in operational state, so that their TPDOs and heartbeats run. Never
/// removes nodes; returns how many there are.
std::size_t EnsureOperationalNodes(tavikcan::sim::Simulator& simulator, std::size_t total);

}  // namespace tavikcan_bench
