// `tavikcan monitor`: PDOs and emergencies live, as candump shows frames, optionally
// logged in candump's file format; per-COB-ID counts at the end; exit code 4 when the
// bridge goes away. With --all every frame of the bus, decoded (monitor_all.h).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include "arguments.h"
#include "candump_format.h"
#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "master_names.h"
#include "monitor_all.h"
#include "output.h"
#include "session.h"
#include "tavikcan/cli/choices.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/master/bus_load.h"
#include "tavikcan/open_driver/results.h"
#include "time_stamps.h"
#include "trace_log.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// How often the main thread looks at the overrun count and at the bridge.
constexpr std::chrono::milliseconds kPollInterval{250};
// How often --bus-load shows the bus load.
constexpr std::chrono::seconds kBusLoadInterval{1};

// The bus load into `json`: the fractions are null on an untimed bus, which has none.
void AddBusLoad(Json& json, const BusLoadReading& load) {
    // The bit rate goes out for an untimed reading too. Both fraction keys are present in either
    // case, so a reader of the JSON can tell "no load to give" (null) from an idle bus (0).
    json["bitRate"] = load.bitRate;
    json["lastSecond"] = load.Timed() ? Json(load.lastSecond) : Json(nullptr);
    json["sinceStart"] = load.Timed() ? Json(load.sinceStart) : Json(nullptr);
}

// What the subscribers and the main thread share. It outlives the session (declared
// before it), so that a subscriber still running while the library shuts down never
// reaches a destroyed object; `mutex` keeps lines whole and guards the rest. No library
// call runs under it.
struct MonitorState {
    std::mutex mutex;
    bool stopped = false;  // after it, subscribers drop what still comes
    // A placeholder until Run puts in the clock for the chosen mode, which it does before any
    // subscriber is registered.
    FrameClock clock{TimeStampMode::kNone};
    // Written once in Run, after the connection and before the subscribers are registered; from
    // then on it is only read.
    std::string bus;
    bool json = false;
    TraceLog log;  // open when --log is given
    // Holds an entry only for COB-IDs that delivered a PDO, so a registered but silent one is
    // absent from the summary. Being a std::map, it lists them in ascending order.
    std::map<std::uint32_t, std::uint64_t> counts;
    // Counts both kinds the emergency subscriber receives: those of nodes and the bus errors
    // reported by the bridge.
    std::uint64_t emergencies = 0;

    // candump's screen line with the time stamp in front and the meaning after it,
    // aligned as if every frame had 8 data bytes.
    std::string ScreenLine(const FrameClock::Stamp& stamp, const CanFrameView& frame,
                           const std::string& meaning) const {
        // Reads the shared clock and bus name, so the subscribers call it with `mutex` held.
        return clock.Text(stamp) + AlignedScreenLine(bus, frame) + "  " + meaning;
    }

    // Starts a JSON object with the keys that PDO and emergency lines share; the subscriber adds
    // its own keys and prints it. Lines that are not about a frame (bus load, overrun, summary)
    // are built without it and carry no time or bus.
    Json JsonLine(const char* type, const FrameClock::Stamp& stamp) const {
        Json line;
        line["type"] = type;
        // Microseconds to seconds as the --time mode shows them: 1500000 becomes 1.5.
        line["time"] = static_cast<double>(stamp.shownMicros) / 1e6;
        line["bus"] = Utf8Text(bus);
        return line;
    }

    void Log(const FrameClock::Stamp& stamp, const CanFrameView& frame) {
        // Uses epochMicros where the screen and JSON use the shown time, so --time delta or zero
        // leaves the log's time stamps absolute. The subscribers call this whether or not --log
        // was given.
        log.Write(stamp.epochMicros, bus, frame);
    }
};

// Define binds the options to the members, and Run reads them once parsing is done. Run has two
// separate paths: without --all it subscribes to PDOs and emergencies itself, with --all it hands
// the converted options to RunMonitorAll. An option of one path given with the other is refused,
// not ignored.
class MonitorCommand final : public Command {
  public:
    MonitorCommand()
        : Command("monitor",
                  "show PDOs and emergencies live, with per-COB-ID counts; --all: every frame, "
                  "decoded") {}

    std::string Details() const override {
        // This text promises behaviour that Run implements: exit code 4, the "summary" object, the
        // "busLoad" key, what is logged and what is only shown. Change both together.
        return "Shows each PDO and emergency as it arrives, the way candump shows a frame (bus, "
               "identifier, [size], data bytes), followed by what the tool makes of it: the PDO's "
               "count, the emergency's node, error code, register and data. Only what the "
               "library delivers can be shown and logged: the PDOs registered (--cob-id) and "
               "the nodes' emergencies, no other frames of the bus. Time stamps (--time, and "
               "those of --log) are the time the host received the frame, not the bridge's.\n\n"
               "--log FILE writes candump's log file format, one line per frame "
               "(\"(1700000000.123456) can0 185#0102\"; an emergency as its frame 0x80+node with "
               "its 8 data bytes), which can-utils' canplayer and log2asc read; its time stamps "
               "are always absolute. FILE.asc writes Vector ASC instead, FILE.trc PEAK TRC 2.1 "
               "(the formats of `tavikcan convert`, frames marked Rx, or Tx for the host's own). "
               "Bus errors that the bridge reports are shown, not logged.\n\n"
               "Runs until interrupted (Ctrl-C) or --duration ends, then prints the counts (with "
               "--json: a last object of type \"summary\"). Lost PDOs (the driver's buffer "
               "overflowed) are shown as they happen and counted. When the bridge goes away (the "
               "connection is lost, or the bridge does not answer within --timeout), says so on "
               "stderr and ends with exit code 4. JSON lines of frames carry \"time\" (seconds, "
               "absolute unless --time says otherwise) and \"bus\".\n\n"
               "When the bridge reports its bus load (the simulator's `< getbusload >` "
               "extension, through the open driver), the counts end with it: the share of the "
               "last second and of the time since start the bus was busy, and its bit rate "
               "(\"busLoad\" in the JSON summary; an untimed simulator says it has no load). "
               "--bus-load shows it every second as well. A bridge or driver without it shows "
               "nothing (--bus-load says so once).\n\n"
               "--all shows every frame of the bus instead, the host's own too, through the "
               "open driver's capture export (another driver: exit code 3). Each line is the "
               "time stamp (--time; the bridge's own, or the host's for what it sent), "
               "candump's screen line, then the frame decoded as CANopen (\"sent: \" in front "
               "of the host's frames); with --json one object per frame (type \"frame\": id, "
               "data, sent, service, node, summary, fields). --raw writes candump's lines "
               "alone, undecoded, and its notes on stderr. Filters: --filter ID:MASK (passes "
               "when id & MASK == ID & MASK), ID~MASK (when not), hexadecimal, several "
               "comma-separated or repeated, any one passing (candump's rule; add j to need "
               "all); an ID of 8 digits is a 29-bit one (bit 31, 0x80000000, marks 29-bit "
               "frames and bit 30 remote frames for a mask that asks for them); candump's "
               "positional can0,185:7FF is not taken, the tool opens one bus. --node N and "
               "--service nmt,sync,time,emcy,sdo,pdo,hb,lss,other must hold as well. Bus errors "
               "that the bridge reports are always shown, and logged as candump's error "
               "frames (identifier 0x20000000 | class, data unknown: zero). --eds NODE=FILE "
               "names a node's objects and gives its PDO layout; --read-mapping reads the PDO "
               "parameters of --node, or of every node that answers a probe, before "
               "monitoring. --log FILE writes every frame in candump's log format (FILE.asc: "
               "Vector ASC, FILE.trc: PEAK TRC 2.1). At the end "
               "(and every second with --stats, like canbusload) the statistics: frames and "
               "bytes per service and per identifier, the rate, the bus load where the bridge "
               "reports it, and the frames lost when the host fell behind and the driver's "
               "capture buffer (--capture-buffer) was full; a loss is also shown where it "
               "happened.";
    }
    JsonOutput JsonMode() const override { return JsonOutput::kLines; }

    // The checks attached here call the same parsers that Run and RunAll use later and throw the
    // result away. A bad value is thus refused while the command line is parsed, before a driver
    // is loaded, and the members keep the plain text.
    void Define(CLI::App& app, cli::HelpFormatter&) override {
        cli::AddRepeatable(app, "--cob-id", cobIdTexts_, "HEX",
                           "COB-ID to receive (default: TPDO1..4 of every node, 0x181-0x4FF); "
                           "repeatable")
            ->check(cli::Checked([](const std::string& text) { ParseCobId(text); }));
        // At least 1 ms and at most kLongest. The duration is looked at once per poll, so a very
        // short one still lasts about one poll interval.
        cli::AddTime(app, "--duration", duration_, cli::TimeUnit::kSeconds,
                     std::chrono::milliseconds(1), std::chrono::seconds(kLongest), "S",
                     "stop after S seconds, a fraction allowed (1.5; default: until "
                     "interrupted)");
        cli::AddInteger(app, "--pdo-buffer", pdoBuffer_, 1, 1 << 20, "N",
                        "PDOs the driver keeps until they are fetched (default: the driver's); "
                        "when it overflows, the overrun is shown");
        cli::SetChoices(
            cli::AddText(app, "--time", timeText_, "MODE",
                         "time stamp in front of each line, as candump -t: absolute (seconds "
                         "since the epoch), delta (since the previous frame) or zero (since the "
                         "first frame); a, d, z for short (default: none)",
                         [](const std::string& text) { ParseTimeStampMode(text); }),
            TimeStampModeNames());
        cli::AddText(app, "--log", logPath_, "FILE",
                     "also write every frame to FILE in candump's log format, or Vector ASC for "
                     ".asc, PEAK TRC 2.1 for .trc (replaces FILE)");
        cli::AddFlag(app, "--bus-load", busLoad_,
                     "also show the bus load every second, when the bridge reports it");
        cli::AddFlag(app, "--all", all_,
                     "every frame of the bus, decoded as CANopen (needs the open driver)");
        // From here on the options belong to --all. The parser takes them without it; Run then
        // refuses them by name, so a new one needs a row in Run's table as well.
        cli::AddRepeatable(app, "--filter", filterTexts_, "ID:MASK",
                           "--all: show frames that pass candump's filters ID:MASK or ID~MASK "
                           "(hexadecimal, comma-separated, repeatable; any one passing)")
            ->check(cli::Checked([](const std::string& text) {
                // A scratch list, filled just to learn whether the text parses. ParseIdFilters
                // reports by return value and `error`, which is turned into the UsageError the
                // option check expects.
                IdFilters filters;
                std::string error;
                if (!ParseIdFilters(text, filters, error))
                    throw UsageError(error);
            }));
        cli::AddText(app, "--node", nodeText_, "N", "--all: only frames from or for node N",
                     [](const std::string& text) { ParseNodeId(text); });
        cli::AddText(app, "--service", serviceText_, "LIST",
                     "--all: only these services: nmt, sync, time, emcy, sdo, pdo, hb, lss, "
                     "other (comma-separated)",
                     [](const std::string& text) {
                         std::vector<Service> services;
                         std::string error;
                         if (!ParseServices(text, services, error))
                             throw UsageError(error);
                     });
        cli::AddRepeatable(app, "--eds", edsTexts_, "NODE=FILE",
                           "--all: the EDS (or DCF) of a node, for names and PDO layouts; "
                           "repeatable")
            ->check(cli::Checked([](const std::string& text) { ParseEdsOption(text); }));
        cli::AddFlag(app, "--read-mapping", readMapping_,
                     "--all: read the PDO parameters of --node (or of every node that "
                     "answers) before monitoring");
        cli::AddFlag(app, "--raw", raw_, "--all: candump's lines as they are, not decoded");
        cli::AddFlag(app, "--stats", stats_, "--all: the statistics every second as well");
        // The minimum of 1 leaves 0 free, which RunAll passes on to mean "not given".
        cli::AddInteger(app, "--capture-buffer", captureBuffer_, 1, TAVIKCAN_MAX_CAPTURE_CAPACITY,
                        "N",
                        "--all: frames the driver keeps until the tool takes them (default "
                        "65536); when it is full, the loss is shown");
    }

    // Sets up the session, lets the subscribers print while this thread polls, then shuts down in
    // a fixed order and prints the counts. The counts come out before a lost bridge or a failed
    // log is thrown as ToolError, so the user gets them in those cases too.
    int Run(const CommonOptions& common) override {
        if (all_)
            return RunAll(common);
        // The first row spells out std::pair because the element type cannot be deduced from bare
        // braces. When several of these options are given, the first in this order is the one
        // named.
        for (const auto& [given, name] : {std::pair{!filterTexts_.empty(), "--filter"},
                                          {nodeText_.has_value(), "--node"},
                                          {serviceText_.has_value(), "--service"},
                                          {!edsTexts_.empty(), "--eds"},
                                          {readMapping_, "--read-mapping"},
                                          {raw_, "--raw"},
                                          {stats_, "--stats"},
                                          {captureBuffer_.has_value(), "--capture-buffer"}}) {
            if (given)
                throw UsageError(std::string(name) + " needs --all");
        }
        std::vector<std::uint32_t> cobIds;
        for (const auto& text : cobIdTexts_)
            cobIds.push_back(ParseCobId(text));
        // Any --cob-id replaces the defaults instead of adding to them. The defaults are 4 x 127 =
        // 508 COB-IDs: 0x181-0x1FF, 0x281-0x2FF, 0x381-0x3FF and 0x481-0x4FF.
        if (cobIds.empty()) {
            for (std::uint32_t base : {0x180u, 0x280u, 0x380u, 0x480u}) {
                for (std::uint32_t node = 1; node <= 127; ++node)
                    cobIds.push_back(base + node);
            }
        }
        // An explicit --time wins; without it JSON lines get absolute time and screen lines none.
        // RunAll applies the same rule, so change both.
        const TimeStampMode mode = timeText_     ? ParseTimeStampMode(*timeText_)
                                   : common.json ? TimeStampMode::kAbsolute
                                                 : TimeStampMode::kNone;

        // Must stay above `session`: locals are destroyed in reverse order, and the subscribers
        // hold a reference to this object.
        MonitorState state;
        state.clock = FrameClock(mode);
        state.json = common.json;
        // Opened before the session exists, so no subscriber can be using the log yet and no lock
        // is needed.
        if (logPath_) {
            state.log.Open(*logPath_);
        }

        // Installed ahead of loading and connecting, so that Ctrl-C is already handled by the tool
        // during these steps.
        cli::InstallInterruptHandler();
        Session session(common);
        session.Load();
        session.Connect();
        auto& can = session.Can();
        // The bus the driver opened; a log line needs a name even when the tool cannot
        // know it (a discovered bridge, a driver that does not tell its beacon).
        state.bus = session.Target().bus.value_or("unknown");
        // Set before any PDO is registered, so the chosen size holds from the first one received.
        // Without the option the driver's own size stays untouched.
        if (pdoBuffer_)
            can.SetPdoBufferSize(*pdoBuffer_);

        // The PDO subscriber runs on "Pdo Receive", the emergency one on "Emcy Receive";
        // both take the state's lock and nothing else, and call no library function.
        can.RegisterEvents(
            [&state](std::shared_ptr<TavikCanPdo> pdo) {
                if (!pdo)
                    return;
                // The frame is limited to the bytes that are really there: a PDO that claims size
                // 8 with 2 bytes of data gives 2, and one without a data array gives 0.
                const ByteArray& data = pdo->Data();
                const std::size_t size = data ? std::min<std::size_t>(pdo->Size(), data.size()) : 0;
                CanFrameView frame =
                    FrameOfCobId(pdo->CobId(), std::span<const std::uint8_t>(data.data(), size));
                // Carries the remote flag over to the frame, so that the screen line and the log
                // are given it along with the data.
                frame.remote = pdo->Rtr() != 0;
                // The frame is prepared before the lock is taken; from here to the end of the
                // callback it is held, so that stamp, count, log entry and printed line of one PDO
                // belong together.
                std::lock_guard<std::mutex> guard(state.mutex);
                // Has to be tested under the lock: a callback that was waiting while the summary
                // was printed finds the flag set and leaves without counting or logging.
                if (state.stopped)
                    return;
                // Taken under the lock, so stamps are handed out in the order in which the lines
                // appear, whichever of the two subscriber threads comes first.
                const auto stamp = state.clock.Take();
                // A COB-ID seen for the first time starts at 0 in the map, so its first PDO is
                // shown as #1.
                const std::uint64_t n = ++state.counts[pdo->CobId()];
                state.Log(stamp, frame);
                if (state.json) {
                    Json line = state.JsonLine("pdo", stamp);
                    line["cobId"] = "0x" + Hex(pdo->CobId(), 3);
                    line["data"] = HexBytes(frame.data);
                    line["count"] = n;
                    PrintJson(line);
                } else {
                    // std::endl flushes each line, so that output sent through a pipe shows up as
                    // the PDOs arrive and not in blocks.
                    std::cout << state.ScreenLine(stamp, frame, "PDO #" + std::to_string(n))
                              << std::endl;
                }
            },
            [&state](std::shared_ptr<TavikCanEmergency> emcy) {
                if (!emcy)
                    return;
                const ByteArray& field = emcy->ManufacturerErrorField;
                // At most five bytes, as that is what the frame has left after code and register;
                // a missing field gives an empty span.
                const std::span<const std::uint8_t> manufacturer(
                    field.data(), field ? std::min<std::size_t>(field.size(), 5) : 0);
                const auto code = static_cast<std::uint16_t>(emcy->ErrorCode());
                // The frame as it was on the bus: error code (little-endian), register,
                // five manufacturer bytes.
                std::uint8_t bytes[8] = {static_cast<std::uint8_t>(code & 0xFF),
                                         static_cast<std::uint8_t>(code >> 8),
                                         emcy->ErrorRegister(),
                                         0,
                                         0,
                                         0,
                                         0,
                                         0};
                // Offset 3 plus at most 5 bytes fills the 8 exactly; bytes not delivered stay
                // zero. Error code 0x8130, register 0x11 and data 01 02 give 30 81 11 01 02 00 00
                // 00.
                std::copy(manufacturer.begin(), manufacturer.end(), bytes + 3);
                // The library delivers node emergencies and bus errors seen by the bridge through
                // this one callback. The latter never were a frame on the bus, so they are counted
                // and shown but get no log entry and no COB-ID.
                const bool fromNode = emcy->ErrorType() == TAVIKCAN_EMCY_TYPE_NODE;
                // An emergency's identifier is 0x80 plus the node: node 5 gives 0x85. The frame is
                // built for a bridge error as well, but then it is not used.
                const CanFrameView frame = FrameOfCobId(0x80u + emcy->NodeId(), bytes);
                std::lock_guard<std::mutex> guard(state.mutex);
                if (state.stopped)
                    return;
                const auto stamp = state.clock.Take();
                ++state.emergencies;
                if (fromNode)
                    state.Log(stamp, frame);
                if (state.json) {
                    Json line = state.JsonLine("emergency", stamp);
                    // The key is left out for a bridge error; readers tell the two kinds apart by
                    // it or by "errorType", which both carry.
                    if (fromNode)
                        line["cobId"] = "0x" + Hex(frame.id, 3);
                    line["node"] = static_cast<int>(emcy->NodeId());
                    line["errorCode"] = "0x" + Hex(code, 4);
                    line["errorRegister"] = "0x" + Hex(emcy->ErrorRegister(), 2);
                    line["manufacturerData"] = HexBytes(manufacturer);
                    line["errorType"] = emcy->ErrorType();
                    line["bridgeError"] = emcy->BridgeError();
                    PrintJson(line);
                } else if (fromNode) {
                    std::cout << state.ScreenLine(stamp, frame,
                                                  "EMCY node " + std::to_string(emcy->NodeId()) +
                                                      " error code 0x" + Hex(code, 4) +
                                                      " register 0x" +
                                                      Hex(emcy->ErrorRegister(), 2) + " data " +
                                                      HexBytes(manufacturer))
                              << std::endl;
                } else {
                    // No frame exists to show here, so the line is put together from the time
                    // stamp and the bus name instead of going through ScreenLine.
                    std::cout << state.clock.Text(stamp) << "  " << state.bus
                              << "  bus error reported by the bridge (error class "
                              << emcy->BridgeError() << ")" << std::endl;
                }
            });
        // The PDOs are registered after the subscribers and before the events are switched on, so
        // that both callbacks are in place for whatever arrives first.
        for (auto cobId : cobIds) {
            auto pdo = std::make_shared<TavikCanPdo>();
            pdo->CobId(cobId);
            can.RegisterPdo(pdo);
        }
        can.RegisterApiEvents(true);
        if (!common.json) {
            // The subscribers are live by now and may be printing, so even this opening line needs
            // the lock, and a PDO line may come out ahead of it.
            std::lock_guard<std::mutex> guard(state.mutex);
            std::cout << "monitoring " << cobIds.size() << " COB-ID(s) and emergencies on "
                      << session.Target().Name()
                      << (logPath_ ? ", logging to " + *logPath_ : std::string())
                      << (duration_ ? "" : " until interrupted (Ctrl-C)") << std::endl;
        }

        // The bus load, when the driver has the export and the bridge the extension. Read
        // on this thread only, between the polls: one command on the bridge connection.
        const BusLoadSource busLoad(session.DriverPath());
        // Serves the reading for the final counts. The loop calls Read itself because it also
        // needs the result code.
        const auto readBusLoad = [&]() -> std::optional<BusLoadReading> {
            if (!session.Bridge())
                return std::nullopt;
            return busLoad.Read(*session.Bridge());
        };
        const auto showBusLoad = [&](const BusLoadReading& load) {
            std::lock_guard<std::mutex> guard(state.mutex);
            if (state.json) {
                Json line;
                line["type"] = "busLoad";
                AddBusLoad(line, load);
                PrintJson(line);
            } else {
                std::cout << "bus load: " << load.Text() << std::endl;
            }
        };
        bool busLoadShown = busLoad_;  // false once it turned out not to be there
        // Without the driver's export there is no point in asking every second; the monitoring
        // goes on and the user is told once.
        if (busLoad_ && !busLoad.Available()) {
            busLoadShown = false;
            cli::PrintWarning("tavikcan",
                              "--bus-load: the driver does not report the bus load; not shown");
        }

        // Taken after connecting and registering, so --duration measures the monitoring alone. The
        // first bus load is due one interval later.
        const auto start = std::chrono::steady_clock::now();
        auto nextBusLoad = start + kBusLoadInterval;
        // The driver's PDO buffer may overflow when PDOs come faster than they are taken:
        // each time the library's overrun count grows, say so, so that a gap in the counts
        // is never silent.
        std::uint64_t overrunsShown = 0;
        const auto showOverruns = [&] {
            // Asked before the lock is taken, as a library call must not run under it.
            const std::uint64_t overruns = can.PdoOverrunCount();
            // Several overruns between two polls give one line, which carries the running total
            // and not the increase.
            if (overruns == overrunsShown)
                return;
            // Touched by the main thread alone, so it needs no lock; the summary prints this same
            // number.
            overrunsShown = overruns;
            std::lock_guard<std::mutex> guard(state.mutex);
            if (state.json) {
                Json line;
                line["type"] = "overrun";
                line["pdoOverruns"] = overruns;
                PrintJson(line);
            } else {
                std::cout << "PDO overrun: the driver's PDO buffer overflowed and PDOs were lost ("
                          << overruns << " overrun(s) so far)" << std::endl;
            }
        };
        std::string lost;        // why the bridge is gone; empty while it is there
        std::string logFailure;  // set once the log file cannot be written
        bool askBridge = true;   // false once the bridge says it has no maintenance commands
        // Ends on Ctrl-C, a lost bridge, a log that cannot be written, or the end of --duration.
        // Time is compared once per pass, so with 250 ms polls a duration of 1.1 s ends at about
        // 1.25 s.
        while (!cli::Interrupted() && lost.empty() && logFailure.empty() &&
               (!duration_ || std::chrono::steady_clock::now() - start < *duration_)) {
            cli::SleepUnlessInterrupted(kPollInterval);
            showOverruns();
            // An empty answer means the bridge is still there; anything else is the reason, which
            // ends the loop and becomes part of the error message. `askBridge` keeps its value
            // from one pass to the next.
            lost = BridgeLoss(can, askBridge, common);
            // `lost` is tested first so that a bridge just found gone is not sent another command.
            if (busLoadShown && lost.empty() && std::chrono::steady_clock::now() >= nextBusLoad) {
                // Counted on from the last due time, not from now, so delays do not add up: a
                // reading taken at 1.1 s is followed by one due at 2.0 s, not 2.1 s.
                nextBusLoad += kBusLoadInterval;
                std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
                // "Not supported" ends the readings for good. Any other failure shows nothing and
                // the next due time tries again, so one missed answer does not switch the display
                // off.
                if (const auto load = busLoad.Read(*session.Bridge(), &result)) {
                    showBusLoad(*load);
                } else if (result == TAVIKCAN_RESULT_NOT_SUPPORTED) {
                    busLoadShown = false;
                    cli::PrintWarning("tavikcan",
                                      "--bus-load: the bridge does not report the bus load; "
                                      "not shown");
                }
            }
            // The subscribers write to the same log, so the flush needs the lock; it is held only
            // to the end of this pass. An empty result means the log is still fine.
            std::lock_guard<std::mutex> guard(state.mutex);
            logFailure = state.log.Flush();
        }
        // Delivery is switched off before the subscribers are removed. A callback may still be
        // running after both calls, which is why `stopped` is set as well further down.
        can.RegisterApiEvents(false);
        can.RegisterEvents(nullptr, nullptr);
        // Picks up overruns since the last poll, so that the total in the summary agrees with the
        // last one shown.
        showOverruns();
        // Skipped when the bridge is gone, since the command would have nobody to answer it. It is
        // read here, ahead of the block below, because that block holds the lock. --bus-load is
        // not needed for it.
        const std::optional<BusLoadReading> finalLoad =
            lost.empty() ? readBusLoad() : std::optional<BusLoadReading>();

        {
            std::lock_guard<std::mutex> guard(state.mutex);
            // Set under the same lock as the close and the summary: a late callback has either
            // finished its log entry and line before this, or it sees the flag and does nothing.
            // So nothing is written after the close or printed after the summary.
            state.stopped = true;
            // Close runs in every case; its failure is kept only if no flush failed before, so the
            // first cause is the one reported.
            if (const std::string failure = state.log.Close(); logFailure.empty())
                logFailure = failure;
            if (state.json) {
                Json summary;
                summary["type"] = "summary";
                // Made an object explicitly, so that a run without any PDO prints {} and not null.
                Json perCobId = Json::object();
                for (const auto& [cobId, n] : state.counts)
                    perCobId["0x" + Hex(cobId, 3)] = n;
                summary["pdoCounts"] = std::move(perCobId);
                summary["emergencies"] = state.emergencies;
                summary["pdoOverruns"] = overrunsShown;
                // Without a reading the key is left out altogether; an untimed bus does give a
                // reading, with null fractions.
                if (finalLoad) {
                    Json busLoadJson;
                    AddBusLoad(busLoadJson, *finalLoad);
                    summary["busLoad"] = std::move(busLoadJson);
                }
                PrintJson(summary);
            } else {
                std::cout << "\ncounts:\n";
                for (const auto& [cobId, n] : state.counts)
                    std::cout << "  0x" << Hex(cobId, 3) << ": " << n << "\n";
                std::cout << "  emergencies: " << state.emergencies << "\n";
                std::cout << "  PDO overruns: " << overrunsShown << "\n";
                if (finalLoad)
                    std::cout << "  bus load: " << finalLoad->Text() << "\n";
                std::cout << std::flush;
            }
        }
        // Tested before the log failure: when both happened, the exit code is that of the lost
        // bridge.
        if (!lost.empty()) {
            throw ToolError(kExitBridge,
                            "the bridge " + session.Target().Name() + " went away: " + lost);
        }
        if (!logFailure.empty()) {
            throw ToolError(kExitFailure, logFailure);
        }
        return kExitOk;
    }

  private:
    // In seconds: 366 days, or 31622400, as the upper bound of --duration.
    static constexpr std::int64_t kLongest = 86400LL * 366;

    // NODE=FILE of --eds.
    static std::pair<std::uint8_t, std::string> ParseEdsOption(const std::string& text) {
        // Splits at the first '=', so a file name may contain more of them: "5=a=b.eds" is node 5
        // and "a=b.eds". "5=" is refused for its empty file name; an empty node part is left to
        // ParseNodeId.
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos || equals + 1 == text.size())
            throw UsageError("--eds takes NODE=FILE (5=device.eds), not '" + text + "'");
        return {ParseNodeId(text.substr(0, equals)), text.substr(equals + 1)};
    }

    // Checks and converts the options without touching driver or bus; RunMonitorAll does the
    // monitoring and its result is the exit code. Options that make sense only for the subscribers
    // are refused with a hint at their counterpart.
    int RunAll(const CommonOptions& common) {
        if (!cobIdTexts_.empty())
            throw UsageError(
                "--cob-id does not go with --all, which shows every frame: use --filter");
        if (pdoBuffer_)
            throw UsageError("--pdo-buffer does not go with --all: use --capture-buffer");
        if (raw_ && common.json)
            throw UsageError("--raw writes candump's lines: it does not go with --json");
        MonitorAllOptions options;
        // Every --filter goes into the same list, so repeating the option works like one
        // comma-separated text.
        for (const auto& text : filterTexts_) {
            std::string error;
            if (!ParseIdFilters(text, options.selection.ids, error))
                throw UsageError("--filter: " + error);
        }
        if (nodeText_)
            options.selection.node = ParseNodeId(*nodeText_);
        if (serviceText_) {
            std::string error;
            if (!ParseServices(*serviceText_, options.selection.services, error))
                throw UsageError("--service: " + error);
        }
        for (const auto& text : edsTexts_)
            options.eds.push_back(ParseEdsOption(text));
        options.readMapping = readMapping_;
        options.raw = raw_;
        options.stats = stats_;
        options.busLoad = busLoad_;
        options.logPath = logPath_;
        // The same defaults as in Run, so that a switch to --all does not change the time stamps.
        options.timeMode = timeText_     ? ParseTimeStampMode(*timeText_)
                           : common.json ? TimeStampMode::kAbsolute
                                         : TimeStampMode::kNone;
        options.duration = duration_;
        // 0 stands for "not given". The cast loses nothing, as the option's range starts at 1 and
        // ends at the driver's maximum capacity.
        options.captureBuffer = captureBuffer_ ? static_cast<std::uint32_t>(*captureBuffer_) : 0;
        return RunMonitorAll(common, options);
    }

    static std::uint32_t ParseCobId(const std::string& text) {
        // The limit is 2^29 - 1, so 29-bit identifiers are accepted as well as 11-bit ones.
        return static_cast<std::uint32_t>(ParseUnsigned(text, 0x1FFFFFFF, "COB-ID", true));
    }

    // The members keep the options as given. An empty optional or vector means the option was
    // absent, which Run needs to know to pick defaults and to refuse options that do not fit the
    // mode.
    std::vector<std::string> cobIdTexts_;
    std::optional<std::chrono::milliseconds> duration_;
    std::optional<std::int32_t> pdoBuffer_;
    std::optional<std::string> timeText_;
    std::optional<std::string> logPath_;
    bool busLoad_ = false;
    bool all_ = false;
    std::vector<std::string> filterTexts_;
    std::optional<std::string> nodeText_;
    std::optional<std::string> serviceText_;
    std::vector<std::string> edsTexts_;
    bool readMapping_ = false;
    bool raw_ = false;
    bool stats_ = false;
    std::optional<std::int64_t> captureBuffer_;
};

}  // namespace

// The class is local to this source file, so this function is how the rest of the tool gets the
// command; the caller owns it.
std::unique_ptr<Command> MakeMonitorCommand() {
    return std::make_unique<MonitorCommand>();
}

}  // namespace tavikcan::tool
