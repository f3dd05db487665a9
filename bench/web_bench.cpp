// `tavikcan web` on a fully loaded bus, against `tavikcan monitor --all` on the same
// traffic. The embedded simulator at 1 Mbit/s with 8 nodes of web_bench_device.eds
// (operational, heartbeats every 100 ms), their 32 TPDOs put on the bus back to back by
// bus_load_generator.h for 10 s (0.5 s with --smoke): about 8400 PDOs a second, the most
// the bus carries, each with its sequence number as "Sequence N". Both tools run as
// child processes with the same --eds for every node; their CPU time (user and system,
// all threads) is read from the child's CPU clock when the load starts and when it ends.
//
// BM_Web_Server: `tavikcan web --listen 127.0.0.1:0`, with one stream client connected
// and reading /api/stream as a page does. Counters: "cpu_share" (CPU seconds per second:
// cores), "cpu_per_frame_ns", "bus_frames" (the load's frames on the bus), "frames_per_s",
// the delay from a PDO on the bus (the simulator's frame observer, by its sequence number)
// to its value arriving in the stream: "delay_p50_ms", "delay_p99_ms", "delay_max_ms" over
// "delay_samples" values; "pdo_values" (all values the stream carried), "batches_per_s",
// "trace_lines" and "trace_dropped" (lines the stream left out), "server_frames" and
// "server_overruns" (the server's own count of frames and frames lost, from its last
// batch), "drained" (1 when the stream carried the last PDO within 5 s of the load's end).
// BM_Web_Monitor: `tavikcan monitor --all`, decoding and writing a line per frame to a
// file: "cpu_share", "cpu_per_frame_ns", "bus_frames", "frames_per_s", "monitor_frames"
// (every frame it took, heartbeats too) and "lost" (from its statistics).
// bench/report.py: the server's CPU per second against the monitor's (goal <= 2x) and the
// p99 delay against 100 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_bus.h"
#include "bench_support.h"
#include "bus_load_generator.h"
#include "event_stream_client.h"
#include "tavikcan/sim/simulator.h"
#include "tool_process.h"

namespace {

namespace sim = tavikcan::sim;
using tavikcan_bench::BusLoadGenerator;
using tavikcan_bench::ToolProcess;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBitRate = 1'000'000;
constexpr std::uint8_t kFirstNode = 1;
constexpr std::uint8_t kNodes = 8;
// What a tool may take to start (read its EDS files, connect, open its capture).
constexpr std::chrono::seconds kStartTimeout{30};
// What the stream may take to carry the last PDO after the load ends.
constexpr std::chrono::seconds kDrainTimeout{5};

std::chrono::milliseconds Window() {
    return std::chrono::milliseconds(tavikcan_bench::Count(10000, 500));
}

// TPDO1..4 of every node, interleaved by node, as a bus of several devices carries them.
std::vector<std::uint32_t> PdoIds() {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t pdo = 0; pdo < 4; ++pdo)
        for (std::uint32_t node = kFirstNode; node < kFirstNode + kNodes; ++node)
            ids.push_back(0x180 + 0x100 * pdo + node);
    return ids;
}

std::vector<std::string> EdsOptions() {
    std::vector<std::string> args;
    for (int node = kFirstNode; node < kFirstNode + kNodes; ++node) {
        args.push_back("--eds");
        args.push_back(std::to_string(node) + "=" + TAVIKCAN_WEB_BENCH_EDS);
    }
    return args;
}

// The simulator with the nodes, built once per process.
class WebRig {
  public:
    static WebRig& Get() {
        static WebRig rig;
        return rig;
    }
    const std::string& Error() const { return error_; }
    sim::Simulator& Simulator() { return *simulator_; }
    std::vector<std::string> BridgeOptions() const {
        return {"--bridge", "127.0.0.1", "--port", std::to_string(simulator_->Port())};
    }

  private:
    WebRig() {
        try {
            sim::SimulatorOptions options = tavikcan_bench::BenchSimulatorOptions();
            simulator_ = std::make_unique<sim::Simulator>(options);
            simulator_->SetBitRate(kBitRate);
            for (int id = kFirstNode; id < kFirstNode + kNodes; ++id) {
                sim::Node node =
                    simulator_->AddEdsNode(static_cast<std::uint8_t>(id), TAVIKCAN_WEB_BENCH_EDS);
                node.SetStartState(sim::NmtState::kOperational);
            }
            simulator_->Start();
            tavikcan_bench::SetEnvironment("TAVIKCAN_BRIDGE_BUS", options.bus_name);
        } catch (const std::exception& e) {
            error_ = std::string("web benchmark setup failed: ") + e.what();
        }
    }

    std::string error_;
    std::unique_ptr<sim::Simulator> simulator_;
};

// The time the bus carried each of the load's frames, by sequence number, written on the
// simulator's bus thread and read on the stream client's.
class BusTimes {
  public:
    explicit BusTimes(std::size_t capacity)
        : times_(std::make_unique<std::atomic<std::int64_t>[]>(capacity)),
          capacity_(capacity),
          base_(Clock::now()) {}

    void Put(std::uint32_t sequence, Clock::time_point at) {
        if (sequence < capacity_)
            times_[sequence].store(Since(at) + 1, std::memory_order_relaxed);
    }
    // Nanoseconds from the bus to `at`; nullopt for a sequence number the bus did not carry.
    std::optional<std::int64_t> DelayTo(std::uint32_t sequence, Clock::time_point at) const {
        if (sequence >= capacity_)
            return std::nullopt;
        const std::int64_t onBus = times_[sequence].load(std::memory_order_relaxed);
        if (onBus == 0)
            return std::nullopt;
        return Since(at) - (onBus - 1);
    }

  private:
    std::int64_t Since(Clock::time_point at) const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(at - base_).count();
    }

    std::unique_ptr<std::atomic<std::int64_t>[]> times_;
    std::size_t capacity_;
    Clock::time_point base_;
};

// What the stream client gathers from the batches (on its thread; read after Stop).
struct StreamFigures {
    std::mutex mutex;
    std::vector<double> delaysMs;
    std::uint64_t batches = 0;
    std::uint64_t batchesInWindow = 0;
    std::uint64_t pdoValues = 0;
    std::uint64_t traceLines = 0;
    std::uint64_t traceDropped = 0;
    std::uint64_t parseErrors = 0;
    std::uint64_t serverFrames = 0;
    std::uint64_t serverOverruns = 0;
    std::int64_t lastSequence = -1;
    bool inWindow = false;
};

// "http://127.0.0.1:PORT/?token=..." (the server's first line): PORT, or 0.
std::uint16_t PortOfUrl(const std::string& line) {
    const std::string prefix = "http://";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const std::size_t slash = line.find('/', prefix.size());
    const std::size_t colon = line.rfind(':', slash);
    if (colon == std::string::npos || colon < prefix.size())
        return 0;
    const long port = std::strtol(line.c_str() + colon + 1, nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, at == 0 ? 0 : at - 1)];
}

void TakeBatch(StreamFigures& figures, const BusTimes& times,
               const tavikcan_bench::StreamEvent& event) {
    if (event.name != "batch")
        return;
    nlohmann::json batch;
    try {
        batch = nlohmann::json::parse(event.data);
    } catch (const nlohmann::json::exception&) {
        std::lock_guard<std::mutex> lock(figures.mutex);
        ++figures.parseErrors;
        return;
    }
    std::vector<double> delays;
    std::int64_t last = -1;
    std::uint64_t values = 0;
    if (const auto pdo = batch.find("pdo"); pdo != batch.end() && pdo->is_array()) {
        for (const nlohmann::json& value : *pdo) {
            ++values;
            const auto name = value.find("name");
            const auto number = value.find("value");
            if (name == value.end() || !name->is_string() || number == value.end() ||
                !number->is_number() || name->get<std::string>().rfind("Sequence", 0) != 0)
                continue;
            const auto sequence = static_cast<std::uint32_t>(number->get<double>());
            last = std::max<std::int64_t>(last, sequence);
            if (const auto delay = times.DelayTo(sequence, event.received))
                delays.push_back(static_cast<double>(*delay) / 1e6);
        }
    }
    std::lock_guard<std::mutex> lock(figures.mutex);
    ++figures.batches;
    if (figures.inWindow)
        ++figures.batchesInWindow;
    figures.pdoValues += values;
    figures.delaysMs.insert(figures.delaysMs.end(), delays.begin(), delays.end());
    figures.lastSequence = std::max(figures.lastSequence, last);
    if (const auto trace = batch.find("trace"); trace != batch.end() && trace->is_array())
        figures.traceLines += trace->size();
    if (const auto dropped = batch.find("traceDropped");
        dropped != batch.end() && dropped->is_number_unsigned())
        figures.traceDropped += dropped->get<std::uint64_t>();
    if (const auto bus = batch.find("bus"); bus != batch.end() && bus->is_object()) {
        if (const auto frames = bus->find("frames");
            frames != bus->end() && frames->is_number_unsigned())
            figures.serverFrames = frames->get<std::uint64_t>();
        if (const auto overruns = bus->find("overruns");
            overruns != bus->end() && overruns->is_number_unsigned())
            figures.serverOverruns = overruns->get<std::uint64_t>();
    }
}

// Waits until the tool's output has `text` (or the tool ended, or the time-out passed).
bool WaitForOutput(ToolProcess& tool, const std::string& path, const std::string& text) {
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        if (tavikcan_bench::FileText(path).find(text) != std::string::npos)
            return true;
        if (!tool.Running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string Failure(const std::string& what, const std::string& stderrPath) {
    std::string text = tavikcan_bench::FileText(stderrPath);
    if (text.size() > 400)
        text = text.substr(0, 400);
    return what + (text.empty() ? std::string() : ": " + text);
}

// The load for the measured window; CPU of `tool` over it, in nanoseconds.
struct LoadResult {
    double seconds = 0;
    double cpuNs = 0;
    std::uint64_t busFrames = 0;
    std::uint64_t lastSequence = 0;
    std::uint64_t refused = 0;
};

LoadResult RunLoad(sim::Simulator& simulator, ToolProcess& tool, BusTimes* times,
                   StreamFigures* figures) {
    BusLoadGenerator::OnBus onBus;
    if (times != nullptr)
        onBus = [times](std::uint32_t sequence, Clock::time_point at) { times->Put(sequence, at); };
    BusLoadGenerator load(simulator, PdoIds(), std::move(onBus));
    LoadResult result;
    if (figures != nullptr) {
        std::lock_guard<std::mutex> lock(figures->mutex);
        figures->inWindow = true;
    }
    const auto cpuBefore = tool.CpuNanoseconds();
    const auto began = Clock::now();
    load.Start();
    std::this_thread::sleep_for(Window());
    const auto cpuAfter = tool.CpuNanoseconds();
    result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (figures != nullptr) {
        std::lock_guard<std::mutex> lock(figures->mutex);
        figures->inWindow = false;
    }
    result.busFrames = load.Stop();
    result.lastSequence = result.busFrames > 0 ? result.busFrames - 1 : 0;
    result.refused = load.Refused();
    if (cpuBefore && cpuAfter)
        result.cpuNs = static_cast<double>(*cpuAfter - *cpuBefore);
    return result;
}

void SetLoadCounters(benchmark::State& state, const LoadResult& load) {
    state.counters["bus_frames"] = static_cast<double>(load.busFrames);
    state.counters["frames_per_s"] =
        load.seconds > 0 ? static_cast<double>(load.busFrames) / load.seconds : 0;
    state.counters["cpu_share"] = load.seconds > 0 ? load.cpuNs / 1e9 / load.seconds : 0;
    state.counters["cpu_per_frame_ns"] =
        load.busFrames > 0 ? load.cpuNs / static_cast<double>(load.busFrames) : 0;
    state.counters["refused"] = static_cast<double>(load.refused);
}

// The tool with `args`, every node's EDS and the bridge, its output in a directory of
// its own; members in this order, so that the process ends before its files go.
struct ToolRun {
    tavikcan_bench::TempDir dir;
    std::string out = dir.File("out.txt");
    std::string err = dir.File("err.txt");
    std::optional<ToolProcess> process;
};

// nullptr, with the benchmark skipped, when it cannot start.
std::unique_ptr<ToolRun> StartTool(benchmark::State& state, std::vector<std::string> args,
                                   const WebRig& rig) {
    for (const std::string& arg : EdsOptions())
        args.push_back(arg);
    for (const std::string& arg : rig.BridgeOptions())
        args.push_back(arg);
    try {
        auto run = std::make_unique<ToolRun>();
        run->process.emplace(TAVIKCAN_TOOL_PATH, args, run->out, run->err);
        return run;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

void BM_Web_Server(benchmark::State& state) {
    WebRig& rig = WebRig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    for (auto _ : state) {
        const std::unique_ptr<ToolRun> run =
            StartTool(state, {"web", "--listen", "127.0.0.1:0"}, rig);
        if (!run)
            return;
        ToolProcess& server = *run->process;
        const std::string& out = run->out;
        const std::string& err = run->err;
        // The URL is the first line.
        if (!WaitForOutput(server, out, "\n")) {
            state.SkipWithError(Failure("the server printed no URL", err).c_str());
            return;
        }
        const std::string text = tavikcan_bench::FileText(out);
        const std::uint16_t port = PortOfUrl(text.substr(0, text.find('\n')));
        if (port == 0) {
            state.SkipWithError(("the server's first line is no URL: " + text).c_str());
            return;
        }
        const std::size_t capacity =
            static_cast<std::size_t>(Window().count()) * 10 + 100000;  // > 9 frames per ms
        BusTimes times(capacity);
        StreamFigures figures;
        tavikcan_bench::EventStreamClient stream(
            port, "/api/stream",
            [&](const tavikcan_bench::StreamEvent& event) { TakeBatch(figures, times, event); });
        // The first batch: the stream runs.
        const auto ready = Clock::now() + kStartTimeout;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(figures.mutex);
                if (figures.batches > 0)
                    break;
            }
            if (Clock::now() >= ready || !stream.Error().empty()) {
                state.SkipWithError(("no batch from the stream: " + stream.Error()).c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const LoadResult load = RunLoad(rig.Simulator(), server, &times, &figures);
        state.SetIterationTime(load.seconds);
        const auto drainDeadline = Clock::now() + kDrainTimeout;
        bool drained = false;
        while (!drained && Clock::now() < drainDeadline && stream.Error().empty()) {
            {
                std::lock_guard<std::mutex> lock(figures.mutex);
                drained = figures.lastSequence >= static_cast<std::int64_t>(load.lastSequence);
            }
            if (!drained)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string streamError = stream.Error();
        stream.Stop();
        server.Interrupt();
        const std::optional<int> exit = server.Wait(std::chrono::seconds(10));
        if (!streamError.empty()) {
            state.SkipWithError(Failure("the stream failed: " + streamError, err).c_str());
            return;
        }
        if (exit != 0) {
            state.SkipWithError(
                Failure(exit ? "the server ended with exit code " + std::to_string(*exit)
                             : std::string("the server did not end cleanly"),
                        err)
                    .c_str());
            return;
        }
        std::lock_guard<std::mutex> lock(figures.mutex);
        SetLoadCounters(state, load);
        state.counters["delay_p50_ms"] = Percentile(figures.delaysMs, 0.50);
        state.counters["delay_p99_ms"] = Percentile(figures.delaysMs, 0.99);
        state.counters["delay_max_ms"] = Percentile(figures.delaysMs, 1.0);
        state.counters["delay_samples"] = static_cast<double>(figures.delaysMs.size());
        state.counters["pdo_values"] = static_cast<double>(figures.pdoValues);
        state.counters["batches_per_s"] =
            load.seconds > 0 ? static_cast<double>(figures.batchesInWindow) / load.seconds : 0;
        state.counters["trace_lines"] = static_cast<double>(figures.traceLines);
        state.counters["trace_dropped"] = static_cast<double>(figures.traceDropped);
        state.counters["parse_errors"] = static_cast<double>(figures.parseErrors);
        state.counters["server_frames"] = static_cast<double>(figures.serverFrames);
        state.counters["server_overruns"] = static_cast<double>(figures.serverOverruns);
        state.counters["drained"] = drained ? 1 : 0;
    }
}
BENCHMARK(BM_Web_Server)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// "  frames: 80123 (0 sent), ..." and "  lost: 0" of the monitor's statistics.
bool ReadMonitorStatistics(const std::string& text, std::uint64_t& frames, std::uint64_t& lost) {
    const auto at = text.find("\n  frames: ");
    const auto lostAt = text.find("\n  lost: ");
    if (at == std::string::npos || lostAt == std::string::npos)
        return false;
    frames = std::strtoull(text.c_str() + at + 11, nullptr, 10);
    lost = std::strtoull(text.c_str() + lostAt + 9, nullptr, 10);
    return true;
}

void BM_Web_Monitor(benchmark::State& state) {
    WebRig& rig = WebRig::Get();
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    for (auto _ : state) {
        const std::unique_ptr<ToolRun> run = StartTool(state, {"monitor", "--all"}, rig);
        if (!run)
            return;
        ToolProcess& monitor = *run->process;
        const std::string& out = run->out;
        const std::string& err = run->err;
        if (!WaitForOutput(monitor, out, "monitoring the whole bus")) {
            state.SkipWithError(Failure("the monitor did not start", err).c_str());
            return;
        }
        tavikcan_bench::FileTail tail(out);
        const LoadResult load = RunLoad(rig.Simulator(), monitor, nullptr, nullptr);
        state.SetIterationTime(load.seconds);
        // Its line of the marker: it has taken everything before it.
        const auto deadline = Clock::now() + kDrainTimeout;
        std::string seen;
        while (Clock::now() < deadline && monitor.Running()) {
            seen += tail.ReadNew();
            if (seen.find(" 7FF ") != std::string::npos)
                break;
            if (seen.size() > 256)
                seen.erase(0, seen.size() - 256);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        monitor.Interrupt();
        const std::optional<int> exit = monitor.Wait(std::chrono::seconds(10));
        if (exit != 0) {
            state.SkipWithError(Failure("the monitor failed", err).c_str());
            return;
        }
        std::uint64_t frames = 0, lost = 0;
        if (!ReadMonitorStatistics(tavikcan_bench::FileText(out), frames, lost)) {
            state.SkipWithError("no statistics from the monitor");
            return;
        }
        SetLoadCounters(state, load);
        state.counters["monitor_frames"] = static_cast<double>(frames);
        state.counters["lost"] = static_cast<double>(lost);
    }
}
BENCHMARK(BM_Web_Monitor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
