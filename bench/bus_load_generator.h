// A fully loaded bus for the benchmarks that read the whole bus: a device outside the
// simulator (InjectFrame) that keeps a few hundred frames waiting in its transmit queue, so
// that the bus never idles, on a thread named "sim-load" so that host_cpu.h does not count
// it as the host's. Each frame has 8 data bytes, the first four its sequence number
// (little-endian, counting from 0), the next four `sequence * 3` (a second value for
// decoders that show a PDO's entries); its identifier cycles through the list given. Stop
// puts a marker (identifier 0x7FF, no data) on the bus after the last of them.
//
// Threading: Start and Stop from one thread; the frame observer runs on the simulator's
// bus thread and only counts (and, with an on-bus callback, calls it there: it must return
// at once and must not call the simulator).
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "tavikcan/sim/simulator.h"

namespace tavikcan_bench {

class BusLoadGenerator {
  public:
    static constexpr std::uint32_t kMarkerId = 0x7FF;

    // Called on the bus thread for each of the load's frames as the bus carries it.
    using OnBus =
        std::function<void(std::uint32_t sequence, std::chrono::steady_clock::time_point)>;

    BusLoadGenerator(tavikcan::sim::Simulator& simulator, std::vector<std::uint32_t> ids,
                     OnBus onBus = {});
    ~BusLoadGenerator();
    BusLoadGenerator(const BusLoadGenerator&) = delete;
    BusLoadGenerator& operator=(const BusLoadGenerator&) = delete;

    // True for an identifier of the load (11-bit frames only).
    bool IsLoad(const tavikcan::sim::CanFrame& frame) const {
        return !frame.extended && frame.id < isLoad_.size() && isLoad_[frame.id];
    }

    void Start();
    // Stops the load and waits (30 s at most) for the marker to reach the bus after its
    // last frames; returns the load's frames that reached the bus.
    std::uint64_t Stop();
    std::uint64_t OnBusCount() const { return onBus_.load(); }
    // Frames the simulator refused (the transmit queue was full: should stay 0).
    std::uint64_t Refused() const { return refused_.load(); }

  private:
    void Run();

    tavikcan::sim::Simulator& simulator_;
    std::vector<std::uint32_t> ids_;
    std::bitset<2048> isLoad_;
    OnBus onBusCallback_;
    std::uint64_t observer_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> onBus_{0};
    std::atomic<bool> markerOnBus_{false};
    std::atomic<std::uint64_t> refused_{0};
};

}  // namespace tavikcan_bench
