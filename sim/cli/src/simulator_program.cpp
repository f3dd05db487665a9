/*
 * Runs one simulator in the foreground from parsed options to its final line. RunSimulator first
 * settles what can be refused without a simulator, including reading the trace, then builds the
 * simulator with its nodes, starts it, applies the faults and waits in a loop that also hands over
 * the trace. The order matters: identities and start states are set before Start, while the port
 * to print and the faults come after it. Errors from setting up become kExitUsage, those from
 * starting or applying a fault kExitFailure. Status lines go to stdout through PrintLine, apart
 * from the log and the warnings.
 */
#include "tavikcan/sim_cli/simulator_program.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/numbers.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/sim/errors.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/sim_cli/simulator_replay.h"

namespace tavikcan::cli {

namespace {

std::string TimeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part within the second: a count ending in 123 gives ".123".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes the result first, the POSIX one takes it last. Both fill the
    // caller's struct, which matters because this runs on the log thread and std::localtime may
    // share one buffer between threads.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return text;
}

// Lines on stdout, whole, also while the log thread writes.
void PrintLine(const std::string& line) {
    // Static, so that all calls share the one mutex.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // endl flushes, so a script that waits on a pipe for the port gets the line at once.
    std::cout << line << std::endl;
}

// 1500000 microseconds give "1.500".
std::string Seconds(std::chrono::microseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(time.count()) / 1e6);
    return text;
}

// Call it after Start: with --port 0 the real port comes from the simulator, not from the options.
// `replay` is null when there is no trace; when it is set, line.replay must be set too, since it
// is dereferenced below.
std::string StartLine(const SimulatorCommandLine& line, const sim::Simulator& simulator,
                      const std::string& program, const SimulatorReplay* replay) {
    const sim::SimulatorOptions& o = line.options;
    std::string text = program + " listening on " + o.listen_host + ":" +
                       std::to_string(simulator.Port()) + ", bus " + o.bus_name;
    if (const std::uint32_t rate = simulator.BitRate(); rate > 0) {
        text += " at " + std::to_string(rate) + " bit/s";
    }
    const auto ids = simulator.NodeIds();
    const auto nodes = simulator.Nodes();
    const auto unconfigured = std::count_if(
        nodes.begin(), nodes.end(), [](const sim::Node& node) { return !node.Configured(); });
    // Four cases: neither kind gives ", no nodes"; ids 5 and 6 give ", nodes 5 6"; two
    // unconfigured alone give ", 2 unconfigured nodes"; ids 5 and 6 with one unconfigured give ",
    // nodes 5 6, 1 unconfigured".
    text += ids.empty() ? (unconfigured > 0 ? "" : ", no nodes") : ", nodes";
    for (std::uint8_t id : ids) {
        text += " " + std::to_string(id);
    }
    if (unconfigured > 0) {
        text += ", " + std::to_string(unconfigured) + " unconfigured" +
                (ids.empty() ? (unconfigured > 1 ? " nodes" : " node") : "");
    }
    if (o.beacon_interval.count() > 0) {
        text += ", beacons to " + o.beacon_host + ":" + std::to_string(o.beacon_port) + " every " +
                std::to_string(o.beacon_interval.count()) + " ms";
    } else {
        text += ", no beacons";
    }
    if (replay) {
        text += ", replaying " + *line.replay + " (" + std::to_string(replay->frames.size()) +
                " frame(s) over " + Seconds(replay->length) + " s" +
                (line.replayLoop ? ", in a loop" : "") + ") once a client receives frames";
    }
    text += line.duration ? ", for " + FormatTime(*line.duration, TimeUnit::kSeconds) + " s"
                          : "; Ctrl-C ends it";
    return text;
}

}  // namespace

int RunSimulator(const SimulatorCommandLine& line, const std::string& program) {
    // A copy, because `line` is const and the log and warning callbacks are added below.
    sim::SimulatorOptions options = line.options;
    // Messages name the program as its errors do: "tavikcan", "tavikcan-sim".
    const std::string messages = program.substr(0, program.find(' '));
    const sim::SimulatorOptions defaults;
    // Compares with the defaults, so an option that was given with its default value brings no
    // warning.
    if (options.beacon_interval.count() == 0 && (options.beacon_host != defaults.beacon_host ||
                                                 options.beacon_port != defaults.beacon_port)) {
        PrintWarning(messages,
                     "--beacon-target and --discovery-port have no effect without beacons "
                     "(--beacon-interval 0)");
    }
    if (line.log) {
        // Runs on the simulator's log thread with no simulator lock held; it only writes
        // a line.
        options.log = [](std::string_view text) {
            PrintErrorLine(TimeOfDay() + " " + std::string(text));
        };
        options.log_frames = true;
    } else {
        // Warnings (objects of an EDS file skipped, say) are shown whether or not the log
        // is on; with --log they stand in the log already. Runs on the thread that adds
        // the node (this one).
        options.warning = [messages](std::string_view text) {
            PrintWarning(messages, std::string(text));
        };
    }
    if (line.replayLoop && !line.replay) {
        throw UsageError("--replay-loop needs --replay FILE");
    }
    if (line.replayFormat && !line.replay) {
        throw UsageError("--replay-format needs --replay FILE");
    }
    std::optional<SimulatorReplay> replay;
    if (line.replay) {
        // Read before the simulator exists, so an unreadable trace ends the program without a port
        // having been opened.
        replay = ReadSimulatorReplay(*line.replay, line.replayFormat);
        if (replay->channels.size() > 1) {
            std::string channels;
            for (const std::string& channel : replay->channels) {
                channels += (channels.empty() ? "" : ", ") + channel;
            }
            PrintWarning(messages, "the trace holds frames of " + channels +
                                       ": all of them are played onto the bus " + options.bus_name);
        }
    }
    // Comes before the start, so that a signal during start-up already meets the handler that the
    // wait loop relies on.
    InstallInterruptHandler();

    // A fault's node, and the node of --identity and --operational, must be one of the
    // simulator's: refused before anything starts.
    const std::vector<SimulatorNodeSpec> nodes = line.NodesToStart();
    // `nodes` holds the nodes with an id; unconfigured devices are not in it and cannot be named.
    // With nodes 1 and 2, --operational 5 gives "--operational 5: there is no node 5 (nodes 1 2)".
    const auto check_node = [&nodes](std::uint8_t id, const std::string& what) {
        if (std::none_of(nodes.begin(), nodes.end(),
                         [&](const SimulatorNodeSpec& n) { return n.id == id; })) {
            std::string ids;
            for (const SimulatorNodeSpec& node : nodes) {
                ids += " " + std::to_string(node.id);
            }
            throw CommandError(kExitUsage,
                               what + ": there is no node " + std::to_string(id) +
                                   (ids.empty() ? " (no nodes)" : " (nodes" + ids + ")"));
        }
    };
    for (const sim::Fault& fault : line.faults) {
        // Faults that belong to no node, such as those of the bus, have no node to look up.
        if (sim::IsNodeFault(fault.kind)) {
            check_node(fault.node, "--fault " + sim::ToString(fault));
        }
    }
    for (const sim::NodeIdentityText& identity : line.identities) {
        check_node(identity.node, "--identity " + std::to_string(identity.node) + ":" +
                                      sim::ToString(identity.identity));
    }
    for (std::uint8_t id : line.operational) {
        check_node(id, "--operational " + std::to_string(id));
    }

    std::unique_ptr<sim::Simulator> simulator;
    try {
        // The nodes are added first, as the identities and start states below look them up by id;
        // check_node has already made sure that each of those ids is in `nodes`.
        simulator = std::make_unique<sim::Simulator>(options);
        for (const SimulatorNodeSpec& node : nodes) {
            if (node.edsPath.empty()) {
                simulator->AddDefaultNode(node.id);
            } else {
                simulator->AddEdsNode(node.id, PathFromUtf8(node.edsPath));
            }
        }
        sim::AddUnconfiguredNodes(*simulator, line.unconfigured);
        for (const sim::NodeIdentityText& identity : line.identities) {
            simulator->GetNode(identity.node).SetDeviceIdentity(identity.identity);
        }
        for (std::uint8_t id : line.operational) {
            simulator->GetNode(id).SetStartState(sim::NmtState::kOperational);
        }
    } catch (const sim::SimulatorError& e) {
        throw CommandError(kExitUsage, std::string("cannot set up the simulator: ") + e.what());
    }
    // A refused write needs an object to refuse: known once the nodes are made.
    for (const sim::Fault& fault : line.faults) {
        // A fault that is being switched off needs no object. Without a subindex, subindex 0 is
        // looked up.
        if (fault.kind == sim::FaultKind::kRefuseWrite && !fault.off &&
            !simulator->GetNode(fault.node).HasObject(fault.index, fault.subindex.value_or(0))) {
            char object[16];
            std::snprintf(object, sizeof object, "%04X", fault.index);
            char sub[8] = "";
            if (fault.subindex) {
                // Filled only when a subindex was given, so the message reads "1018sub4" or plain
                // "1018". Index and subindex are both in hex.
                std::snprintf(sub, sizeof sub, "sub%X", *fault.subindex);
            }
            throw CommandError(kExitUsage, "--fault " + sim::ToString(fault) + ": node " +
                                               std::to_string(fault.node) + " has no object " +
                                               object + sub);
        }
    }
    try {
        simulator->Start();
    } catch (const sim::SimulatorError& e) {
        throw CommandError(kExitFailure, std::string("cannot start the simulator: ") + e.what());
    }
    PrintLine(StartLine(line, *simulator, program, replay ? &*replay : nullptr));
    // What the nodes say now, read back from them: the values given took.
    for (const sim::NodeIdentityText& identity : line.identities) {
        const sim::Node node = simulator->GetNode(identity.node);
        sim::DeviceIdentity now;
        const auto read = [&node](std::uint16_t index, std::uint8_t subindex) {
            return static_cast<std::uint32_t>(node.ReadUnsigned(index, subindex));
        };
        const sim::DeviceIdentity& given = identity.identity;
        // Reads back just the values that were given; the others stay empty and so do not look as
        // if they had been set.
        now.device_type = given.device_type ? std::optional(read(0x1000, 0)) : std::nullopt;
        now.vendor_id = given.vendor_id ? std::optional(read(0x1018, 1)) : std::nullopt;
        now.product_code = given.product_code ? std::optional(read(0x1018, 2)) : std::nullopt;
        now.revision = given.revision ? std::optional(read(0x1018, 3)) : std::nullopt;
        now.serial = given.serial ? std::optional(read(0x1018, 4)) : std::nullopt;
        PrintLine("node " + std::to_string(identity.node) + " identifies as " + sim::ToString(now));
    }
    for (std::uint8_t id : line.operational) {
        // Asks the node for its state, so the line is printed only if the node is operational at
        // this moment.
        if (simulator->GetNode(id).State() == sim::NmtState::kOperational) {
            PrintLine("node " + std::to_string(id) + " operational from the start");
        }
    }
    for (const sim::Fault& fault : line.faults) {
        try {
            simulator->ApplyFault(fault);
        } catch (const sim::SimulatorError& e) {
            // The simulator is running by now, so it is stopped before the error leaves this
            // function. Lines for earlier faults may have been printed already.
            simulator->Stop();
            throw CommandError(kExitFailure, std::string("--fault: ") + e.what());
        }
        PrintLine("fault " + sim::ToString(fault) +
                  (fault.after.count() > 0 ? " scheduled" : " in force"));
    }

    // Taken after the start and the faults, so setting up does not use up the duration. The steady
    // clock keeps a change of the system time from moving the end.
    const auto end = line.duration
                         ? std::optional(std::chrono::steady_clock::now() + *line.duration)
                         : std::nullopt;
    // The replay starts once a client receives the bus's frames (raw mode): a trace played
    // to nobody would be lost on whoever connects to watch it.
    constexpr std::chrono::milliseconds kLookForClients{20};
    bool interrupted = false;
    while (!interrupted) {
        // With neither an end nor a waiting trace the loop just wakes once an hour and sleeps
        // again.
        auto wait = std::chrono::milliseconds(std::chrono::hours(1));
        if (end) {
            const auto left = *end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                break;
            }
            // Rounded up: with 0.4 ms left, rounding down would give waits of 0 ms and a busy loop
            // until the end.
            wait = std::chrono::ceil<std::chrono::milliseconds>(left);
        }
        if (replay) {
            const auto clients = simulator->Clients();
            if (std::any_of(clients.begin(), clients.end(),
                            [](const sim::ClientInfo& client) { return client.raw_mode; })) {
                sim::ReplayOptions replaying;
                replaying.loop = line.replayLoop;
                // The frames are moved out, so this can happen once only. The reset after it
                // guarantees that and also ends the polling for clients.
                simulator->StartReplay(std::move(replay->frames), replaying);
                replay.reset();
            } else {
                // The smaller of the two, so that polling does not sleep past the end: with 5 ms
                // left it waits 5 ms, not 20.
                wait = std::min(wait, kLookForClients);
            }
        }
        interrupted = SleepUnlessInterrupted(wait);
    }
    // The loop ends either by the break at the deadline, with `interrupted` still false, or by a
    // signal, so the flag alone tells the reason.
    const char* why = interrupted ? InterruptName() : "duration over";
    // Stopped before the last line is printed, so that "stopped" is true when a script reads it.
    simulator->Stop();
    PrintLine(program + " stopped (" + why + ")");
    return kExitOk;
}

}  // namespace tavikcan::cli
