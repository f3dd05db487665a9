// The whole bus through the open driver's capture export, on a fully loaded bus: the
// embedded simulator at 1 Mbit/s, kept busy without a gap by bus_load_generator.h (its
// thread is not counted as the host's), for 10 s (0.5 s with --smoke).
//
// BM_Capture_Export: the host reads the capture in its own process (ReadCapture in
// batches, as `monitor --all` does, checking each frame's sequence number). Counters:
// "bus_frames" (the load's frames the simulator put on the bus, by its frame observer),
// "captured" (those the host got, in order), "lost" (the driver's count), "frames_per_s",
// "bus_load" (the bus's share of the last second) and "host_cpu_ns" (the CPU time of the
// host's threads, driver reader included, per captured frame).
// BM_Capture_Tool (Linux): `tavikcan monitor --all` itself, decoding and writing a line
// per frame to a file; "captured" and "lost" from its statistics, "host_cpu_ns" the
// tool process's CPU time per frame.
// bench/report.py: no frame lost (captured / bus_frames >= 1, lost 0), and the CPU time
// per frame against a budget.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_bus.h"
#include "bench_support.h"
#include "bus_load_generator.h"
#include "host_cpu.h"
#include "tavikcan/open_driver/results.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#if defined(__linux__)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace Interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace sim = tavikcan::sim;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBitRate = 1'000'000;
// The load's identifiers: 0x200 .. 0x27F, 8 data bytes, the first four its sequence
// number (little-endian).
constexpr std::uint32_t kLoadBase = 0x200;
constexpr std::uint32_t kLoadIds = 0x80;
// The end of the load: what the host waits for.
constexpr std::uint32_t kMarkerId = tavikcan_bench::BusLoadGenerator::kMarkerId;
// What the host leaves the capture to gather after a batch that did not fill.
constexpr std::chrono::milliseconds kGather{20};

std::chrono::milliseconds Window() {
    return std::chrono::milliseconds(tavikcan_bench::Count(10000, 500));
}

// The driver module's export, looked up the way the tool does (FindDriverExport).
void* DriverExport(const char* path, const char* name) {
#ifdef _WIN32
    HMODULE module = GetModuleHandleA(path);
    return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr)
        return nullptr;
    void* symbol = dlsym(module, name);
    dlclose(module);
    return symbol;
#endif
}

std::vector<std::uint32_t> LoadIds() {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = kLoadBase; id < kLoadBase + kLoadIds; ++id)
        ids.push_back(id);
    return ids;
}

// The simulator at 1 Mbit/s without nodes (nothing but the load on the bus), and the
// library connected to it through the open driver. Built once per process.
class CaptureRig {
  public:
    static CaptureRig& Get() {
        static CaptureRig rig;
        return rig;
    }
    const std::string& Error() const { return error_; }
    sim::Simulator& Simulator() { return *simulator_; }
    Interop::TavikCanInterface& Can() { return *can_; }
    std::uint16_t Port() const { return simulator_->Port(); }

  private:
    CaptureRig() {
        try {
            sim::SimulatorOptions options = tavikcan_bench::BenchSimulatorOptions();
            simulator_ = std::make_unique<sim::Simulator>(options);
            simulator_->SetBitRate(kBitRate);
            simulator_->Start();
            tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_PORT",
                                           std::to_string(simulator_->Port()));
            tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_BUS", options.bus_name);
            Tavik::Metrology::Common::Logging::LogManager::SetLevel(
                Tavik::Metrology::Common::Logging::LogLevel::Off);
            can_ = std::make_unique<Interop::TavikCanInterface>();
            can_->Load(TAVIKCAN_OPEN_DRIVER_PATH);
            auto bridge = std::make_shared<Interop::TavikCanBridgeAddress>();
            bridge->IPAddress(Interop::ByteArray{127, 0, 0, 1});
            bridge->MacAddress(Interop::ByteArray{0, 0, 0, 0, 0, 0});
            can_->Connect(bridge);
        } catch (const std::exception& e) {
            error_ = std::string("capture benchmark setup failed: ") + e.what();
        }
    }

    std::string error_;
    std::unique_ptr<sim::Simulator> simulator_;
    std::unique_ptr<Interop::TavikCanInterface> can_;
};

void BM_Capture_Export(benchmark::State& state) {
    CaptureRig& rig = CaptureRig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    const auto start = reinterpret_cast<TavikCANOpen_StartCaptureFn>(
        DriverExport(TAVIKCAN_OPEN_DRIVER_PATH, TAVIKCAN_START_CAPTURE_EXPORT));
    const auto read = reinterpret_cast<TavikCANOpen_ReadCaptureFn>(
        DriverExport(TAVIKCAN_OPEN_DRIVER_PATH, TAVIKCAN_READ_CAPTURE_EXPORT));
    const auto stop = reinterpret_cast<TavikCANOpen_StopCaptureFn>(
        DriverExport(TAVIKCAN_OPEN_DRIVER_PATH, TAVIKCAN_STOP_CAPTURE_EXPORT));
    if (start == nullptr || read == nullptr || stop == nullptr) {
        state.SkipWithError("the driver has no capture export");
        return;
    }
    const CAN_IPADDR bridge{{127, 0, 0, 1}};
    std::uint64_t busFrames = 0, captured = 0, outOfOrder = 0, records = 0;
    std::uint64_t lost = 0;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        if (start(bridge, 0) != TAVIKCAN_RESULT_SUCCESS) {
            state.SkipWithError("StartCapture failed");
            return;
        }
        tavikcan_bench::BusLoadGenerator load(rig.Simulator(), LoadIds());
        const auto cpuBefore = tavikcan_bench::HostCpuNanoseconds();
        const auto began = Clock::now();
        load.Start();
        std::vector<TAVIKCAN_CAPTURE_RECORD> batch(512);
        std::uint32_t expected = 0;
        bool marker = false;
        std::thread stopper;
        const auto deadline = began + Window() + std::chrono::seconds(30);
        while (!marker && Clock::now() < deadline) {
            if (!stopper.joinable() && Clock::now() - began >= Window()) {
                seconds = std::chrono::duration<double>(Clock::now() - began).count();
                // From another thread, so that this one keeps reading meanwhile.
                stopper = std::thread([&load, &busFrames] { busFrames = load.Stop(); });
            }
            std::uint32_t count = 0;
            if (read(bridge, batch.data(), static_cast<std::uint32_t>(batch.size()), &count, &lost,
                     100) != TAVIKCAN_RESULT_SUCCESS)
                break;
            records += count;
            // As `monitor --all` does: a batch that did not fill gives the next one time to
            // gather, so that the host wakes some 50 times a second rather than once per
            // frame.
            if (count < batch.size())
                std::this_thread::sleep_for(kGather);
            for (std::uint32_t i = 0; i < count; ++i) {
                const TAVIKCAN_CAPTURE_RECORD& r = batch[i];
                if (r.id == kMarkerId) {
                    marker = true;
                } else if (r.id >= kLoadBase && r.id < kLoadBase + kLoadIds) {
                    std::uint32_t sequence = 0;
                    std::memcpy(&sequence, r.data, sizeof sequence);
                    outOfOrder += sequence != expected ? 1 : 0;
                    expected = sequence + 1;
                    ++captured;
                }
            }
        }
        const auto cpuAfter = tavikcan_bench::HostCpuNanoseconds();
        state.SetIterationTime(seconds);
        if (stopper.joinable())
            stopper.join();
        else
            busFrames = load.Stop();
        stop(bridge);
        if (cpuBefore && cpuAfter && records > 0)
            cpu = static_cast<double>(*cpuAfter - *cpuBefore) / static_cast<double>(records);
        state.counters["refused"] = static_cast<double>(load.Refused());
    }
    const sim::BusLoadStats loadStats = rig.Simulator().BusLoad();
    state.counters["bus_frames"] = static_cast<double>(busFrames);
    state.counters["captured"] = static_cast<double>(captured);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["out_of_order"] = static_cast<double>(outOfOrder);
    state.counters["frames_per_s"] = seconds > 0 ? static_cast<double>(busFrames) / seconds : 0;
    state.counters["bus_load"] = loadStats.last_second.value_or(0.0);
    state.counters["host_cpu_ns"] = cpu;
}
BENCHMARK(BM_Capture_Export)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#if defined(__linux__) && defined(TAVIKCAN_TOOL_PATH)
// "  frames: 80123 (0 sent), ..." and "  lost: 0" of the tool's statistics.
bool ReadToolStatistics(const std::string& text, std::uint64_t& frames, std::uint64_t& lost) {
    const auto at = text.find("\n  frames: ");
    const auto lostAt = text.find("\n  lost: ");
    if (at == std::string::npos || lostAt == std::string::npos)
        return false;
    frames = std::strtoull(text.c_str() + at + 11, nullptr, 10);
    lost = std::strtoull(text.c_str() + lostAt + 9, nullptr, 10);
    return true;
}

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void BM_Capture_Tool(benchmark::State& state) {
    CaptureRig& rig = CaptureRig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    // The tool connects beside the rig's library: the bridge takes several clients.
    const std::string out = "/tmp/tavikcan_capture_bench_" + std::to_string(getpid()) + ".out";
    const auto window = Window();
    const std::string duration = std::to_string(static_cast<double>(window.count()) / 1000.0 + 4.0);
    const std::string port = std::to_string(rig.Port());
    std::uint64_t busFrames = 0, frames = 0, lost = 0;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        std::remove(out.c_str());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {TAVIKCAN_TOOL_PATH, "monitor", "--all",
                                         "--duration",       duration,  "--bridge",
                                         "127.0.0.1",        "--port",  port};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned =
            posix_spawn(&pid, TAVIKCAN_TOOL_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            state.SkipWithError("cannot start the tool");
            return;
        }
        // The tool says when its capture runs.
        const auto ready = Clock::now() + std::chrono::seconds(30);
        while (FileText(out).find("monitoring the whole bus") == std::string::npos &&
               Clock::now() < ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tavikcan_bench::BusLoadGenerator load(rig.Simulator(), LoadIds());
        const auto began = Clock::now();
        load.Start();
        std::this_thread::sleep_for(window);
        seconds = std::chrono::duration<double>(Clock::now() - began).count();
        busFrames = load.Stop();
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the tool failed");
            return;
        }
        state.SetIterationTime(seconds);
        const std::string text = FileText(out);
        std::remove(out.c_str());
        if (!ReadToolStatistics(text, frames, lost)) {
            state.SkipWithError("no statistics from the tool");
            return;
        }
        const double used =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e9 +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e3;
        cpu = frames > 0 ? used / static_cast<double>(frames) : 0;
    }
    // The tool counts the marker too.
    state.counters["bus_frames"] = static_cast<double>(busFrames);
    state.counters["captured"] = static_cast<double>(frames > 0 ? frames - 1 : 0);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["frames_per_s"] = seconds > 0 ? static_cast<double>(busFrames) / seconds : 0;
    state.counters["host_cpu_ns"] = cpu;
}
BENCHMARK(BM_Capture_Tool)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
