#include "monitor_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <type_traits>
#include <variant>

#include "candump_format.h"
#include "environment.h"
#include "errors.h"
#include "json_output.h"
#include "master_names.h"
#include "node_probe.h"
#include "output.h"
#include "session.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/bus_decoder.h"
#include "tavikcan/master/bus_load.h"
#include "tavikcan/master/bus_statistics.h"
#include "tavikcan/master/capture_source.h"
#include "tavikcan/master/pdo_layouts.h"
#include "tavikcan/master/pdo_parameters.h"
#include "tavikcan/open_driver/results.h"
#include "trace_log.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// How long one read of the capture waits: the loop looks at Ctrl-C, --duration and the
// second's statistics at least this often.
constexpr std::chrono::milliseconds kReadWait{100};
// After a read that did not fill a batch, the capture has this long to gather the next:
// the tool then wakes some 50 times a second on a busy bus instead of once per frame
// (each wake-up costs more CPU than decoding a frame), and the lines come 20 ms later.
constexpr std::chrono::milliseconds kGather{20};
constexpr std::chrono::seconds kStatsInterval{1};
// SDO time-out of the probes of --read-mapping without --node, unless --timeout says
// otherwise: a node answers within a few milliseconds.
constexpr int kProbeTimeoutMs = 200;

Json ToJson(const FieldValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return Utf8Text(v);
            else
                return v;
        },
        value);
}

// "12.3 s" for the statistics.
std::string SecondsShort(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

std::string Rate(double count, double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds > 0 ? count / seconds : 0.0);
    return text;
}

std::string IdText(const IdKey& key) {
    return "0x" + Hex(key.id, key.extended ? 8 : 3);
}

Json TallyJson(const Tally& tally) {
    Json json;
    json["frames"] = tally.frames;
    json["bytes"] = tally.bytes;
    return json;
}

void AddBusLoadJson(Json& json, const BusLoadReading& load) {
    json["bitRate"] = load.bitRate;
    json["lastSecond"] = load.Timed() ? Json(load.lastSecond) : Json(nullptr);
    json["sinceStart"] = load.Timed() ? Json(load.sinceStart) : Json(nullptr);
}

class MonitorAll {
  public:
    MonitorAll(const CommonOptions& common, const MonitorAllOptions& options)
        : common_(common), options_(options), clock_(options.timeMode) {}

    int Run();

  private:
    void LoadDescriptions();
    // The nodes whose PDOs --read-mapping reads: --node, or those that answer a probe.
    std::vector<std::uint8_t> MappingNodes(TavikCanInterface& can);
    void ReadMappings(TavikCanInterface& can, const std::vector<std::uint8_t>& nodes);
    void Handle(const CaptureRecord& record);
    void ShowFrame(const BusFrame& frame, Service service, std::optional<std::uint8_t> node);
    void ShowBusError(const CaptureRecord& record);
    void ShowLost(std::uint32_t frames);
    void ShowStats(double seconds, const std::optional<BusLoadReading>& load);
    void ShowSummary(double seconds, const std::optional<BusLoadReading>& load);
    // Lines go out once per batch of records: at 8000 frames a second, one write each
    // would cost more than the decoding.
    void FlushOutput();
    // Notes beside candump's lines: stderr with --raw, so that stdout stays candump's.
    std::ostream& NoteStream() { return options_.raw ? std::cerr : std::cout; }

    const CommonOptions& common_;
    const MonitorAllOptions& options_;
    FrameClock clock_;
    BusDecoder decoder_;
    std::string bus_;
    TraceLog log_;
    BusStatistics total_;
    BusStatistics second_;  // since the last --stats line
    std::uint64_t captured_ = 0;
    std::uint64_t lost_ = 0;
    std::uint64_t lostInSecond_ = 0;
    std::string out_;
};

void MonitorAll::LoadDescriptions() {
    for (const auto& [node, path] : options_.eds) {
        try {
            eds::EdsFile file = eds::ReadEdsFile(cli::PathFromUtf8(path));
            for (const std::string& line : file.warnings.Lines())
                std::cerr << "warning: EDS " << file.origin << ": " << line << "\n";
            decoder_.AddNodeDescription(node, file);
        } catch (const eds::EdsError& error) {
            throw ToolError(kExitUsage, error.what());
        }
    }
}

std::vector<std::uint8_t> MonitorAll::MappingNodes(TavikCanInterface& can) {
    std::vector<std::uint8_t> nodes;
    if (options_.selection.node) {
        nodes.push_back(*options_.selection.node);
    } else {
        std::vector<std::uint8_t> ids;
        for (int id = 1; id <= 127; ++id)
            ids.push_back(static_cast<std::uint8_t>(id));
        const char* variable = "TAVIKCAN_SDO_TIMEOUT_MS";
        // The driver reads the variable when a transfer starts: changed while none runs.
        const bool shorten = !common_.timeoutMs && !HasEnvironment(variable);
        if (shorten)
            SetEnvironment(variable, std::to_string(kProbeTimeoutMs));
        try {
            nodes = ProbeNodes(can, ids);
        } catch (...) {
            if (shorten)
                UnsetEnvironment(variable);
            throw;
        }
        if (shorten)
            UnsetEnvironment(variable);
    }
    return nodes;
}

void MonitorAll::ReadMappings(TavikCanInterface& can, const std::vector<std::uint8_t>& nodes) {
    for (std::uint8_t node : nodes) {
        std::size_t count = 0;
        try {
            for (PdoKind kind : {PdoKind::kTransmit, PdoKind::kReceive}) {
                for (PdoLayout& layout : PdoLayoutsOf(node, ReadPdos(can, node, kind))) {
                    decoder_.SetPdo(std::move(layout));
                    ++count;
                }
            }
        } catch (const TavikCanInteropSdoException& error) {
            cli::PrintWarning("tavikcan", "--read-mapping: the PDOs of node " +
                                              std::to_string(node) +
                                              " cannot be read: " + SdoFailureText(error));
            continue;
        }
        if (!options_.raw && !common_.json)
            std::cout << "node " << static_cast<int>(node) << ": " << count << " PDO(s) read\n";
    }
    std::cout << std::flush;
}

void MonitorAll::Handle(const CaptureRecord& record) {
    if (record.lostBefore > 0)
        ShowLost(record.lostBefore);
    ++captured_;
    if (record.kind == CaptureRecord::Kind::kBusError) {
        ShowBusError(record);
        return;
    }
    const BusFrame& frame = record.frame;
    const Service service = decoder_.ServiceOf(frame);
    const std::optional<std::uint8_t> node = decoder_.NodeOf(frame);
    if (!options_.selection.Passes(frame, service, node)) {
        // The decoder follows each node's SDO conversation: it sees every SDO frame,
        // shown or not, so that what is shown is numbered right.
        if (service == Service::kSdo && !options_.raw)
            decoder_.Decode(frame);
        return;
    }
    ShowFrame(frame, service, node);
}

void MonitorAll::ShowFrame(const BusFrame& frame, Service service,
                           std::optional<std::uint8_t> node) {
    total_.Count(frame, service);
    second_.Count(frame, service);
    const FrameClock::Stamp stamp = clock_.At(frame.timeMicros);
    const CanFrameView view = FrameViewOf(frame);
    log_.Write(stamp.epochMicros, bus_, view, frame.sent);
    if (options_.raw) {
        out_ += clock_.Text(stamp) + CandumpScreenLine(bus_, view) + "\n";
        return;
    }
    const DecodedFrame decoded = decoder_.Decode(frame);
    if (common_.json) {
        Json line;
        line["type"] = "frame";
        line["time"] = static_cast<double>(stamp.shownMicros) / 1e6;
        line["bus"] = Utf8Text(bus_);
        line["id"] = "0x" + Hex(frame.id, frame.extended ? 8 : 3);
        line["extended"] = frame.extended;
        line["remote"] = frame.remote;
        line["dlc"] = frame.dlc;
        line["data"] = frame.remote ? "" : HexBytes(view.data);
        line["sent"] = frame.sent;
        line["bridgeTime"] = frame.bridgeTime;
        line["service"] = ServiceName(decoded.service);
        line["node"] = node ? Json(*node) : Json(nullptr);
        line["summary"] = Utf8Text(decoded.summary);
        Json fields = Json::object();
        for (const DecodedField& field : decoded.fields)
            fields[Utf8Text(field.key)] = ToJson(field.value);
        line["fields"] = std::move(fields);
        out_ += JsonLine(line) + "\n";
        return;
    }
    out_ += clock_.Text(stamp) + AlignedScreenLine(bus_, view) + "  " +
            (frame.sent ? "sent: " : "") + decoded.summary + "\n";
}

void MonitorAll::ShowBusError(const CaptureRecord& record) {
    total_.CountBusError();
    second_.CountBusError();
    const FrameClock::Stamp stamp = clock_.At(record.frame.timeMicros);
    const CanFrameView view = ErrorFrameView(record.errorClass);
    log_.Write(stamp.epochMicros, bus_, view);
    if (options_.raw) {
        out_ += clock_.Text(stamp) + CandumpScreenLine(bus_, view) + "   ERRORFRAME\n";
    } else if (common_.json) {
        Json line;
        line["type"] = "busError";
        line["time"] = static_cast<double>(stamp.shownMicros) / 1e6;
        line["bus"] = Utf8Text(bus_);
        line["errorClass"] = "0x" + Hex(record.errorClass, 2);
        line["bridgeTime"] = record.frame.bridgeTime;
        out_ += JsonLine(line) + "\n";
    } else {
        out_ += clock_.Text(stamp) + "  " + bus_ +
                "  bus error reported by the bridge (error class 0x" + Hex(record.errorClass, 2) +
                ")\n";
    }
}

void MonitorAll::ShowLost(std::uint32_t frames) {
    lost_ += frames;
    lostInSecond_ += frames;
    if (common_.json) {
        Json line;
        line["type"] = "lost";
        line["frames"] = frames;
        line["lostSoFar"] = lost_;
        out_ += JsonLine(line) + "\n";
        return;
    }
    const std::string text = "-- " + std::to_string(frames) +
                             " frame(s) lost here: the driver's capture buffer was full (" +
                             std::to_string(lost_) + " so far)\n";
    if (options_.raw) {
        FlushOutput();
        std::cerr << text << std::flush;
    } else {
        out_ += text;
    }
}

void MonitorAll::FlushOutput() {
    if (!out_.empty()) {
        std::cout << out_ << std::flush;
        out_.clear();
    }
}

void MonitorAll::ShowStats(double seconds, const std::optional<BusLoadReading>& load) {
    FlushOutput();
    if (common_.json) {
        Json line;
        line["type"] = "stats";
        line["seconds"] = seconds;
        line["frames"] = second_.Total().frames;
        line["bytes"] = second_.Total().bytes;
        line["sent"] = second_.Sent();
        line["busErrors"] = second_.BusErrors();
        line["lost"] = lostInSecond_;
        Json services = Json::object();
        for (std::size_t i = 0; i < kServiceCount; ++i) {
            const auto service = static_cast<Service>(i);
            services[ServiceName(service)] = TallyJson(second_.Of(service));
        }
        line["perService"] = std::move(services);
        if (load) {
            Json busLoad;
            AddBusLoadJson(busLoad, *load);
            line["busLoad"] = std::move(busLoad);
        }
        PrintJson(line);
    } else {
        std::ostream& out = NoteStream();
        out << "stats: " << Rate(static_cast<double>(second_.Total().frames), seconds)
            << " frames/s, " << Rate(static_cast<double>(second_.Total().bytes), seconds)
            << " bytes/s (" << second_.Sent() << " sent, " << second_.BusErrors() << " bus errors, "
            << lostInSecond_ << " lost);";
        for (std::size_t i = 0; i < kServiceCount; ++i) {
            const auto service = static_cast<Service>(i);
            out << " " << ServiceName(service) << " " << second_.Of(service).frames;
        }
        if (load)
            out << "; bus load: " << load->Text();
        out << std::endl;
    }
    second_.Clear();
    lostInSecond_ = 0;
}

void MonitorAll::ShowSummary(double seconds, const std::optional<BusLoadReading>& load) {
    FlushOutput();
    if (common_.json) {
        Json summary;
        summary["type"] = "summary";
        summary["seconds"] = seconds;
        summary["captured"] = captured_;
        summary["frames"] = total_.Total().frames;
        summary["bytes"] = total_.Total().bytes;
        summary["sent"] = total_.Sent();
        summary["busErrors"] = total_.BusErrors();
        summary["lost"] = lost_;
        summary["framesPerSecond"] =
            seconds > 0 ? static_cast<double>(total_.Total().frames) / seconds : 0.0;
        Json services = Json::object();
        for (std::size_t i = 0; i < kServiceCount; ++i) {
            const auto service = static_cast<Service>(i);
            if (total_.Of(service).frames > 0)
                services[ServiceName(service)] = TallyJson(total_.Of(service));
        }
        summary["perService"] = std::move(services);
        Json ids = Json::object();
        for (const auto& [key, tally] : total_.PerId())
            ids[IdText(key)] = TallyJson(tally);
        summary["perId"] = std::move(ids);
        if (load) {
            Json busLoad;
            AddBusLoadJson(busLoad, *load);
            summary["busLoad"] = std::move(busLoad);
        }
        PrintJson(summary);
        return;
    }
    std::ostream& out = NoteStream();
    out << (options_.raw ? "" : "\n") << "statistics over " << SecondsShort(seconds) << ":\n";
    out << "  frames: " << total_.Total().frames << " (" << total_.Sent() << " sent), "
        << total_.Total().bytes << " bytes, "
        << Rate(static_cast<double>(total_.Total().frames), seconds) << " frames/s";
    if (captured_ - total_.BusErrors() != total_.Total().frames)
        out << "; " << captured_ - total_.BusErrors() << " captured in all";
    out << "\n";
    out << "  bus errors: " << total_.BusErrors() << "\n";
    out << "  lost: " << lost_
        << (lost_ > 0 ? " (the driver's capture buffer was full: --capture-buffer)" : "") << "\n";
    if (load)
        out << "  bus load: " << load->Text() << "\n";
    out << "  per service:\n";
    for (std::size_t i = 0; i < kServiceCount; ++i) {
        const auto service = static_cast<Service>(i);
        const Tally& tally = total_.Of(service);
        if (tally.frames > 0)
            out << "    " << ServiceName(service) << ": " << tally.frames << " frames, "
                << tally.bytes << " bytes\n";
    }
    out << "  per identifier:\n";
    for (const auto& [key, tally] : total_.PerId())
        out << "    " << IdText(key) << ": " << tally.frames << " frames, " << tally.bytes
            << " bytes\n";
    out << std::flush;
}

int MonitorAll::Run() {
    LoadDescriptions();
    if (options_.logPath)
        log_.Open(*options_.logPath);

    cli::InstallInterruptHandler();
    Session session(common_);
    session.Load();
    CaptureSource capture(session.DriverPath());
    if (!capture.Available()) {
        throw ToolError(kExitDriver,
                        "this driver cannot show the whole bus (--all needs the open driver's "
                        "capture export)");
    }
    session.Connect();
    auto& can = session.Can();
    bus_ = session.Target().bus.value_or("unknown");
    // The probe of 127 ids is no part of what is monitored: it comes before the capture.
    const std::vector<std::uint8_t> mappingNodes =
        options_.readMapping ? MappingNodes(can) : std::vector<std::uint8_t>();
    const std::int32_t started = capture.Start(*session.Bridge(), options_.captureBuffer);
    if (started != TAVIKCAN_RESULT_SUCCESS) {
        const std::string text = DriverResultText(started);
        throw ToolError(ExitCodeForDriverResult(started),
                        "cannot capture the bus: " +
                            (text.empty() ? "result " + std::to_string(started) : text));
    }
    // Captured from before: the requests and answers of the reading are shown first, the
    // tool's own frames marked sent, and the decoder has them in the order of the bus.
    if (options_.readMapping)
        ReadMappings(can, mappingNodes);
    if (!common_.json) {
        NoteStream() << "monitoring the whole bus on " << session.Target().Name()
                     << (options_.logPath ? ", logging to " + *options_.logPath : std::string())
                     << (options_.duration ? "" : " until interrupted (Ctrl-C)") << std::endl;
    }

    const BusLoadSource busLoad(session.DriverPath());
    bool busLoadShown = busLoad.Available();
    const auto readBusLoad = [&]() -> std::optional<BusLoadReading> {
        if (!busLoadShown)
            return std::nullopt;
        std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
        auto load = busLoad.Read(*session.Bridge(), &result);
        if (result == TAVIKCAN_RESULT_NOT_SUPPORTED)
            busLoadShown = false;
        return load;
    };
    if (options_.busLoad && !busLoad.Available())
        cli::PrintWarning("tavikcan",
                          "--bus-load: the driver does not report the bus load; not shown");

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto secondStart = start;
    std::string lost;        // why the bridge is gone; empty while it is there
    std::string logFailure;  // set once the log file cannot be written
    bool askBridge = true;
    std::vector<CaptureRecord> records;
    records.reserve(CaptureSource::kBatch);
    std::uint64_t driverLost = 0;  // the driver's count of lost frames since the start
    while (!cli::Interrupted() && lost.empty() && logFailure.empty() &&
           (!options_.duration || Clock::now() - start < *options_.duration)) {
        records.clear();
        const std::int32_t result = capture.Read(records, driverLost, kReadWait);
        for (const CaptureRecord& record : records)
            Handle(record);
        FlushOutput();
        if (result == TAVIKCAN_RESULT_SUCCESS && !records.empty() &&
            records.size() < CaptureSource::kBatch)
            cli::SleepUnlessInterrupted(kGather);
        if (result != TAVIKCAN_RESULT_SUCCESS) {
            const std::string text = DriverResultText(result);
            lost = text.empty() ? "result " + std::to_string(result) : text;
            break;
        }
        const auto now = Clock::now();
        if (now - secondStart >= kStatsInterval) {
            const double seconds = std::chrono::duration<double>(now - secondStart).count();
            secondStart = now;
            lost = BridgeLoss(can, askBridge, common_);
            if (!lost.empty())
                break;
            const bool wantLoad = options_.stats || options_.busLoad;
            const std::optional<BusLoadReading> load =
                wantLoad ? readBusLoad() : std::optional<BusLoadReading>();
            if (options_.stats) {
                ShowStats(seconds, load);
            } else if (options_.busLoad && load) {
                if (common_.json) {
                    Json line;
                    line["type"] = "busLoad";
                    AddBusLoadJson(line, *load);
                    PrintJson(line);
                } else {
                    NoteStream() << "bus load: " << load->Text() << std::endl;
                }
            }
            logFailure = log_.Flush();
        }
    }
    if (lost.empty()) {
        // What the driver still holds, and the count of a loss that no later frame told.
        records.clear();
        if (capture.Read(records, driverLost, std::chrono::milliseconds(0)) ==
            TAVIKCAN_RESULT_SUCCESS) {
            for (const CaptureRecord& record : records)
                Handle(record);
        }
    }
    if (driverLost > lost_)
        ShowLost(static_cast<std::uint32_t>(std::min<std::uint64_t>(
            driverLost - lost_, std::numeric_limits<std::uint32_t>::max())));
    FlushOutput();
    capture.Stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::optional<BusLoadReading> finalLoad =
        lost.empty() ? readBusLoad() : std::optional<BusLoadReading>();
    const std::string closeFailure = log_.Close();
    if (logFailure.empty())
        logFailure = closeFailure;
    ShowSummary(seconds, finalLoad);
    if (!lost.empty())
        throw ToolError(kExitBridge,
                        "the bridge " + session.Target().Name() + " went away: " + lost);
    if (!logFailure.empty())
        throw ToolError(kExitFailure, logFailure);
    return kExitOk;
}

}  // namespace

int RunMonitorAll(const CommonOptions& common, const MonitorAllOptions& options) {
    MonitorAll monitor(common, options);
    return monitor.Run();
}

std::string BridgeLoss(TavikCanInterface& can, bool& askBridge, const CommonOptions& common) {
    const auto lossText = [](std::int32_t code) {
        const std::string text = DriverResultText(code);
        return text.empty() ? "result " + std::to_string(code) : text;
    };
    try {
        can.EnumerateNodes();
    } catch (const TavikCanInteropException& e) {
        if (e.ErrorCode() == TAVIKCAN_RESULT_CONNECTION_LOST ||
            e.ErrorCode() == TAVIKCAN_RESULT_NOT_CONNECTED) {
            return lossText(e.ErrorCode());
        }
    }
    if (!askBridge)
        return "";
    try {
        can.GetLastBridgeError();
    } catch (const TavikCanInteropException& e) {
        switch (e.ErrorCode()) {
            case TAVIKCAN_RESULT_NOT_SUPPORTED:
                askBridge = false;
                break;
            case TAVIKCAN_RESULT_TIMEOUT:
                return "no answer within " +
                       std::to_string(common.timeoutMs.value_or(TAVIKCAN_DEFAULT_TCP_TIMEOUT_MS)) +
                       " ms";
            case TAVIKCAN_RESULT_CONNECTION_LOST:
            case TAVIKCAN_RESULT_NOT_CONNECTED:
                return lossText(e.ErrorCode());
            default:
                break;  // a refusal or a garbled answer: the bridge is still there
        }
    }
    return "";
}

}  // namespace tavikcan::tool
