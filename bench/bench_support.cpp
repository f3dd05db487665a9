#include "bench_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "tavikcan/driver/logging.h"

namespace tavikcan_bench {

namespace {
std::atomic<bool> smokeMode{false};
}  // namespace

bool Smoke() noexcept {
    return smokeMode.load(std::memory_order_relaxed);
}
void SetSmoke(bool smoke) noexcept {
    smokeMode.store(smoke, std::memory_order_relaxed);
}

Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& BenchInterface() {
    using Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface;
    static TavikCanInterface* const instance = [] {
        // Logging off is the condition every figure is about; say so explicitly
        // rather than rely on the initial level.
        Tavik::Metrology::Common::Logging::LogManager::SetLevel(
            Tavik::Metrology::Common::Logging::LogLevel::Off);
        // Never destroyed: its dispatcher threads may still be running when static
        // destructors run, and a benchmark process has nothing to release.
        auto* created = new TavikCanInterface();
        created->Load(TAVIKCAN_BENCH_DRIVER_PATH);
        created->RegisterApiEvents(true);
        return created;
    }();
    return *instance;
}

std::int64_t ResidentKib() {
#if defined(__linux__)
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
#endif
    return 0;
}

std::int64_t NowNanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace tavikcan_bench
