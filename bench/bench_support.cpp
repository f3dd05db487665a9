#include "bench_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "tavikcan/driver/logging.h"

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#define TAVIKCAN_BENCH_HAVE_MALLINFO2 1
#endif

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

#if defined(TAVIKCAN_BENCH_HAVE_MALLINFO2)
namespace {
// malloc_info writes one <heap nr="..."> element per arena; counting them is the only
// public way to learn how many arenas exist.
std::int64_t ArenaCount() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (stream == nullptr) {
        return 0;
    }
    const bool written = malloc_info(0, stream) == 0;
    std::fclose(stream);
    std::int64_t count = 0;
    for (const char* at = text;
         written && at != nullptr && (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) {
        ++count;
    }
    std::free(text);
    return count;
}
}  // namespace
#endif

HeapFigures Heap() {
    HeapFigures figures;
#if defined(TAVIKCAN_BENCH_HAVE_MALLINFO2)
    const struct mallinfo2 info = mallinfo2();
    figures.inUse = static_cast<std::int64_t>(info.uordblks + info.hblkhd);
    figures.held = static_cast<std::int64_t>(info.arena + info.hblkhd);
    figures.arenas = ArenaCount();
#endif
    return figures;
}

std::int64_t NowNanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

}  // namespace tavikcan_bench
