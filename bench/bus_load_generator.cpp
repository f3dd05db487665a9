/*
 * Feeds numbered frames to the simulator from a worker thread and paces itself by what comes back.
 * The observer set up in the constructor counts the load's frames on the bus, and Run compares
 * that count with its own sequence to decide whether to inject or sleep. Stop ends the worker
 * first, then uses the same observer to see the marker arrive. The two threads share only atomics.
 */
#include "bus_load_generator.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace tavikcan_bench {

namespace sim = tavikcan::sim;
using Clock = std::chrono::steady_clock;

namespace {

// Frames the load keeps waiting in its transmit queue (1024 at most): enough that the
// bus never waits for it, few enough that none is refused.
constexpr std::uint64_t kAhead = 256;

void NameThisThread(const char* name) {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

}  // namespace

BusLoadGenerator::BusLoadGenerator(sim::Simulator& simulator, std::vector<std::uint32_t> ids,
                                   OnBus onBus)
    : simulator_(simulator), ids_(std::move(ids)), onBusCallback_(std::move(onBus)) {
    if (ids_.empty())
        throw std::invalid_argument("the load needs at least one identifier");
    for (std::uint32_t id : ids_) {
        // The bitset covers 0 to 2047. 0x7FF is kept out because the observer tests IsLoad first:
        // as a load identifier it would never set markerOnBus_, and Stop would wait its full 30 s.
        if (id >= isLoad_.size() || id == kMarkerId)
            throw std::invalid_argument("a load identifier is an 11-bit one other than 0x7FF");
        isLoad_.set(id);
    }
    observer_ = simulator_.AddFrameObserver([this](const sim::CanFrame& frame) {
        if (IsLoad(frame)) {
            onBus_.fetch_add(1, std::memory_order_relaxed);
            if (onBusCallback_) {
                std::uint32_t sequence = 0;
                std::memcpy(&sequence, frame.data.data(), sizeof sequence);
                onBusCallback_(sequence, Clock::now());
            }
        } else if (frame.id == kMarkerId && !frame.extended) {
            markerOnBus_.store(true);
        }
    });
}

BusLoadGenerator::~BusLoadGenerator() {
    // Stop needs the observer to see the marker, so removal comes after it.
    Stop();
    simulator_.RemoveFrameObserver(observer_);
}

void BusLoadGenerator::Start() {
    thread_ = std::thread([this] { Run(); });
}

std::uint64_t BusLoadGenerator::Stop() {
    // Without a running thread, as on a second call, no marker is sent and the count is returned
    // at once.
    if (thread_.joinable()) {
        stop_.store(true);
        thread_.join();
        // The marker queues behind the load's last frames (the same sender).
        sim::CanFrame marker;
        marker.id = kMarkerId;
        simulator_.InjectFrame(marker);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!markerOnBus_.load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return onBus_.load();
}

void BusLoadGenerator::Run() {
    NameThisThread("sim-load");
    std::uint32_t sequence = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        // With sequence 300 and 44 frames seen, 256 are outstanding, so it sleeps; at 45 it
        // injects one more.
        if (sequence - onBus_.load(std::memory_order_relaxed) >= kAhead) {
            // About 30 frames' time at 1 Mbit/s: the queue never runs dry.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        sim::CanFrame frame;
        frame.id = ids_[sequence % ids_.size()];
        frame.dlc = 8;
        const std::uint32_t second = sequence * 3;
        std::memcpy(frame.data.data(), &sequence, sizeof sequence);
        std::memcpy(frame.data.data() + 4, &second, sizeof second);
        try {
            simulator_.InjectFrame(frame);
            // Advances only after an accepted frame, so a refused number is retried and the bus
            // sees no gap.
            ++sequence;
        } catch (const sim::SimulatorError&) {
            refused_.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

}  // namespace tavikcan_bench
