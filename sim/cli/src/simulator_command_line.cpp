/*
 * Registers the simulator's options on a CLI::App and turns their texts into a
 * SimulatorCommandLine. AddSimulatorOptions hands the app callbacks and targets that write into
 * `line`, so `line` must outlive the app's parsing. The small parsers above it throw UsageError
 * for a bad text; several of them serve twice, as the option's check, where the result is dropped,
 * and again in the callback that stores it. NodesToStart is meant for the time after parsing,
 * since it looks at what was given to decide whether the default nodes apply. Rules that need
 * several options at once, such as a fault's node being among the nodes, are left to RunSimulator.
 */
#include "tavikcan/sim_cli/simulator_command_line.h"

#include <algorithm>
#include <set>

#include "tavikcan/cli/choices.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/sim/bit_rate.h"
#include "tavikcan/sim/errors.h"
#include "tavikcan/trace/format.h"

namespace tavikcan::cli {

namespace {

// The upper bound for the beacon interval and the open timeout.
constexpr std::int64_t kLongestMs = 3600000;             // an hour
// 86400 seconds times 366 days is 31622400 s, so a leap year still fits.
constexpr std::int64_t kLongestSeconds = 86400LL * 366;  // a year

void CheckLoopback(const std::string& text) {
    const auto address = ParseIpv4(text);
    if (!address || (*address)[0] != 127) {
        throw UsageError("'" + text + "' is no loopback address (127.0.0.0/8 only)");
    }
}

// The limit of 64 counts bytes. Bytes of non-ASCII UTF-8 text fail with either kind of char: where
// char is signed they are negative and not above ' ', where it is unsigned they are not below
// 0x7F.
void CheckBridgeName(const std::string& name) {
    bool plain = !name.empty() && name.size() <= 64;
    for (char c : name) {
        plain = plain && c > ' ' && c < 0x7F && c != '<' && c != '>' && c != '&' && c != '"' &&
                c != '\'';
    }
    if (!plain) {
        throw UsageError("bad name '" + name +
                         "' (1 to 64 printable characters without blanks or <>&\"')");
    }
}

// Works on fixed positions: six pairs of digits and five separators make 17 characters, and byte i
// starts at i * 3.
std::array<std::uint8_t, 6> ParseMac(const std::string& text) {
    const UsageError bad("bad MAC address '" + text + "' (six hex bytes like 00-1A-2B-3C-4D-5E)");
    if (text.size() != 17) {
        throw bad;
    }
    std::array<std::uint8_t, 6> mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        // The separator before byte i sits at i * 3 - 1: index 2 for the second byte, 14 for the
        // last. Each one is tested by itself, so '-' and ':' may be mixed in one address.
        if (i > 0 && text[i * 3 - 1] != '-' && text[i * 3 - 1] != ':') {
            throw bad;
        }
        const std::string digits = text.substr(i * 3, 2);
        // Tested before the number is parsed, so that a pair like "0x" or "+1" ends in the message
        // about the whole address.
        if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            throw bad;
        }
        mac[i] = static_cast<std::uint8_t>(ParseUnsigned(digits, 0xFF, "MAC address", true));
    }
    return mac;
}

// "5", "0x10" or "7:path/device.eds"; the id ends at the first ':', the path may hold
// more of them (C:\eds\device.eds).
SimulatorNodeSpec ParseNode(const std::string& text) {
    // Without a colon this is npos: substr then takes the whole text as the id and edsPath stays
    // empty.
    const std::size_t colon = text.find(':');
    SimulatorNodeSpec node;
    // The range 1 to 127 is enforced before the cast, so the cast to eight bits loses nothing.
    node.id = static_cast<std::uint8_t>(ParseInteger(text.substr(0, colon), 1, 127, "node id"));
    if (colon != std::string::npos) {
        node.edsPath = text.substr(colon + 1);
        // An empty edsPath stands for the built-in device, so "7:" has to be refused here;
        // otherwise it would quietly start a built-in node 7.
        if (node.edsPath.empty()) {
            throw UsageError("node '" + text + "': the EDS path after ':' is empty");
        }
    }
    return node;
}

// LSS: the values' parsing is the simulator's; its errors are usage errors here.
sim::UnconfiguredNodes::EdsDevice ParseUnconfiguredNode(const std::string& text) {
    try {
        return sim::ParseUnconfiguredNodeText(text);
    } catch (const sim::SimulatorError& error) {
        throw UsageError(error.what());
    }
}
sim::NodeIdentityText ParseIdentity(const std::string& text) {
    try {
        return sim::ParseNodeIdentityText(text);
    } catch (const sim::SimulatorError& error) {
        throw UsageError(error.what());
    }
}
// Has the same name as the simulator's function. The sim:: in the body is what keeps the call from
// being a call to itself.
unsigned ParseUnconfiguredCount(const std::string& text) {
    try {
        return sim::ParseUnconfiguredCount(text);
    } catch (const sim::SimulatorError& error) {
        throw UsageError(error.what());
    }
}

// A time option in ms from 0 (off) to `max`.
CLI::Option* AddDuration(CLI::App& app, const std::string& name, std::chrono::milliseconds& target,
                         std::int64_t max, const std::string& valueName, const std::string& help) {
    return AddTime(app, name, target, TimeUnit::kMilliseconds, std::chrono::milliseconds(0),
                   std::chrono::milliseconds(max), valueName, help);
}

}  // namespace

// Takes off at most one unit letter and multiplies: "125k" becomes 125 * 1000 = 125000, "1M"
// becomes 1000000. A small 'm' is no unit, so "1m" fails the digit test.
std::uint32_t ParseBitRate(const std::string& text) {
    const UsageError bad("bad bit rate '" + text +
                         "' (10k to 1M bit/s, e.g. 125000, 125k or 1M; 0: untimed)");
    std::string digits = text;
    std::uint64_t scale = 1;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) {
        scale = 1000;
        digits.pop_back();
    } else if (!digits.empty() && digits.back() == 'M') {
        scale = 1000000;
        digits.pop_back();
    }
    // At most seven digits may remain, which is enough for 1000000 written out. It also keeps
    // stoull and the product within 64 bits: 9999999 * 1000000 is about 10^13. A lone "k" leaves
    // no digits and is refused.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > 7) {
        throw bad;
    }
    const std::uint64_t value = std::stoull(digits) * scale;
    // The comparison in 64 bits has to come before the cast: 4295000k is 4295000000, which would
    // wrap to 32704 in 32 bits and be judged as that rate.
    if (value > sim::kMaxBitRate || !sim::IsValidBitRate(static_cast<std::uint32_t>(value))) {
        throw bad;
    }
    return static_cast<std::uint32_t>(value);
}

// The default nodes stand in only when --node, --replay and unconfigured nodes are all absent.
// With --replay or --unconfigured alone the result is empty, and callers must cope with that.
std::vector<SimulatorNodeSpec> SimulatorCommandLine::NodesToStart() const {
    if (!nodes.empty() || replay || !unconfigured.Empty()) {
        return nodes;
    }
    std::vector<SimulatorNodeSpec> defaults;
    for (std::uint8_t id : kDefaultSimulatorNodes) {
        // The empty path selects the built-in device.
        defaults.push_back({id, ""});
    }
    return defaults;
}

void AddSimulatorOptions(CLI::App& app, SimulatorCommandLine& line) {
    // The help texts take their defaults from the simulator's own.
    const sim::SimulatorOptions defaults;
    // The callbacks below capture `o` by reference and run after this function has returned. That
    // holds because they refer to line.options itself, not to a local copy.
    sim::SimulatorOptions& o = line.options;
    const std::string group = "Simulator options";

    AddInteger(app, "--port", o.port, 0, 65535, "N",
               "TCP port of the bridge (default " + std::to_string(defaults.port) +
                   "; 0 picks a free one)")
        ->group(group);
    AddText(app, "--listen", o.listen_host, "ADDRESS",
            "address to listen on, 127.0.0.0/8 only (default " + defaults.listen_host + ")",
            CheckLoopback)
        ->group(group);
    AddText(app, "--bus", o.bus_name, "NAME",
            "name of the CAN bus that clients open (default " + defaults.bus_name + ")",
            [](const std::string& name) { CheckBusName(name); })
        ->group(group);
    AddText(app, "--name", o.bridge_name, "NAME",
            "bridge name in the beacon (default " + defaults.bridge_name + ")", CheckBridgeName)
        ->group(group);
    // The text is parsed once as a check and once more to store it. TakeLast lets a repeated --mac
    // replace the earlier one instead of being an error.
    app.add_option_function<std::string>(
           "--mac", [&o](const std::string& text) { o.mac = ParseMac(text); },
           "MAC address in the beacon (default 00-1A-2B-3C-4D-5E)")
        ->type_name("MAC")
        ->check(Checked([](const std::string& text) { ParseMac(text); }))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(group);

    std::string defaultNodes;
    for (std::uint8_t id : kDefaultSimulatorNodes) {
        defaultNodes += (defaultNodes.empty() ? "" : ", ") + std::to_string(id);
    }
    // TakeAll gathers the repeated --node values into one call of the callback, and
    // allow_extra_args(false) gives each --node a single value, so that a word after it is not
    // taken as another node.
    app.add_option_function<std::vector<std::string>>(
           "--node",
           [&line](const std::vector<std::string>& texts) {
               // The callback receives the full list, so it starts from empty lists and a second
               // run would not add to the first. The count of built-in unconfigured nodes is left
               // alone: --unconfigured owns it.
               line.nodes.clear();
               line.unconfigured.eds.clear();
               std::set<std::uint8_t> ids;
               for (const std::string& text : texts) {
                   // Asked before ParseNode, which would read the word before the colon as a node
                   // id. These devices have no id yet, so they skip the test for duplicates, and
                   // the same text may be given more than once.
                   if (sim::IsUnconfiguredNodeText(text)) {
                       line.unconfigured.eds.push_back(ParseUnconfiguredNode(text));
                       continue;
                   }
                   SimulatorNodeSpec node = ParseNode(text);
                   // insert reports false for an id that is in the set already, so "--node 5
                   // --node 5:a.eds" is refused although the devices differ.
                   if (!ids.insert(node.id).second) {
                       throw UsageError("--node: node " + std::to_string(node.id) +
                                        " is given twice");
                   }
                   line.nodes.push_back(std::move(node));
               }
           },
           "a node (1..127): the built-in I/O device, or the device an EDS/DCF file "
           "describes; repeatable (default: nodes " +
               defaultNodes + ", built-in; none with --replay)")
        ->type_name("ID[:EDS]")
        ->check(Checked([](const std::string& text) {
            // The two parsers return different types. Casting both to void gives the conditional
            // expression one type, and the check needs nothing but their exceptions.
            sim::IsUnconfiguredNodeText(text) ? void(ParseUnconfiguredNode(text))
                                              : void(ParseNode(text));
        }))
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(group);

    const std::string beaconInterval = "beacon interval in ms (default " +
                                       std::to_string(defaults.beacon_interval.count()) +
                                       "; 0: no beacon)";
    AddDuration(app, "--beacon-interval", o.beacon_interval, kLongestMs, "MS", beaconInterval)
        ->group(group);
    // A second spelling of --beacon-interval that writes the same field. The empty group name
    // keeps it out of the help; --beacon-port and --log-frames below are done the same way.
    AddDuration(app, "--beacon-ms", o.beacon_interval, kLongestMs, "MS", beaconInterval)->group("");
    const std::string discoveryPort =
        "UDP port the beacons go to, where clients discover the "
        "bridge (default " +
        std::to_string(defaults.beacon_port) + ")";
    AddInteger(app, "--discovery-port", o.beacon_port, 1, 65535, "N", discoveryPort)->group(group);
    AddInteger(app, "--beacon-port", o.beacon_port, 1, 65535, "N", discoveryPort)->group("");
    AddText(app, "--beacon-target", o.beacon_host, "ADDRESS",
            "where the beacons go, 127.0.0.0/8 only (default " + defaults.beacon_host + ")",
            CheckLoopback)
        ->group(group);
    app.add_option_function<std::string>(
           "--bitrate", [&o](const std::string& text) { o.bit_rate = ParseBitRate(text); },
           "bit rate of the bus, 10k to 1M (125000, 125k, 1M): each frame takes its time on "
           "the wire and waiting frames arbitrate; 0: untimed, frames cross at once (default)")
        ->type_name("RATE")
        ->check(Checked([](const std::string& text) { ParseBitRate(text); }))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(group);
    AddDuration(app, "--open-timeout", o.bus_open_timeout, kLongestMs, "MS",
                "close a connection that has not opened the bus within MS ms (default " +
                    std::to_string(defaults.bus_open_timeout.count()) + "; 0: never)")
        ->group(group);
    // disable_flag_override refuses a value on the flag, as in --no-error-frames=false, so the
    // flag can turn the reports off but not on.
    app.add_flag_callback(
           "--no-error-frames", [&o] { o.report_error_frames = false; },
           "do not report error frames to clients")
        ->disable_flag_override()
        ->group(group);
    const std::string log =
        "log connections, bridge commands, node events and every frame on "
        "stderr";
    AddFlag(app, "--log", line.log, log)->group(group);
    AddFlag(app, "--log-frames", line.log, log)->group("");
    AddText(app, "--replay", line.replay, "FILE",
            "play the frames of a trace file (candump log .log, Vector ASC .asc, PEAK TRC 2.1 "
            ".trc; - for standard input) into the bus as if devices on it sent them, with their "
            "gaps, once a client receives the bus's frames (raw mode); the simulated nodes hear "
            "them too")
        ->group(group);
    std::vector<std::string> formats;
    // The choices come from trace::kFormats, so a new format joins them by itself. The help and
    // error texts below name the formats by hand and need an edit then.
    for (trace::Format format : trace::kFormats) {
        formats.push_back(trace::FormatName(format));
    }
    SetChoices(AddText(app, "--replay-format", line.replayFormat, "FORMAT",
                       "the format of the --replay file: log, asc or trc (default: by its "
                       "extension)",
                       [](const std::string& text) {
                           // Tests the name alone; the text is stored as given and handed on when
                           // the trace is read. Whether --replay was given at all is checked in
                           // RunSimulator, since the options may come in any order.
                           if (!trace::ParseFormatName(text)) {
                               throw UsageError("unknown format '" + text + "' (log, asc or trc)");
                           }
                       }),
               formats)
        ->group(group);
    AddFlag(app, "--replay-loop", line.replayLoop,
            "start the --replay trace over after its last frame, until the simulator ends")
        ->group(group);
    // The lower bound is 1 ms, so 0 is not a way to switch the limit off as it is for the beacon
    // interval. Leaving the option out is what means no limit.
    AddTime(app, "--duration", line.duration, TimeUnit::kSeconds, std::chrono::milliseconds(1),
            std::chrono::seconds(kLongestSeconds), "S",
            "stop after S seconds, a fraction allowed (1.5; default: run until interrupted)")
        ->group(group);

    // LSS (CiA 305): nodes without a node id, and the nodes' non-volatile memory.
    app.add_option_function<std::string>(
           "--unconfigured",
           [&line](const std::string& text) {
               line.unconfigured.built_in = ParseUnconfiguredCount(text);
           },
           "N unconfigured built-in I/O devices (node id 0xFF, serial numbers 0x" +
               [] {
                   char text[16];
                   // Shows the first serial number, base + 1, as eight hex digits. The lambda is
                   // called on the spot because the help text needs a finished string here.
                   std::snprintf(text, sizeof text, "%08X", sim::kUnconfiguredSerialBase + 1);
                   return std::string(text);
               }() +
               " on): they run LSS only, no boot-up and no SDO, until an LSS master gives them "
               "an id; --node unconfigured:EDS[:SERIAL] adds an EDS device so (its 0x1018 "
               "identity, the serial number given)")
        ->type_name("N")
        ->check(Checked([](const std::string& text) { ParseUnconfiguredCount(text); }))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(group);
    // There is no check on this option: while parsing, the text is just converted from UTF-8 to a
    // path.
    app.add_option_function<std::string>(
           "--lss-store", [&o](const std::string& text) { o.lss_store = PathFromUtf8(text); },
           "the nodes' LSS memory: LSS store configuration writes a node's configured id and "
           "bit rate there, and a node with an entry starts with them (without it, store "
           "answers \"not supported\")")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(group);

    // What a boot master checks: nodes that are something else than expected, or started.
    app.add_option_function<std::vector<std::string>>(
           "--identity",
           [&line](const std::vector<std::string>& texts) {
               // Starts from an empty list for the same reason as --node does.
               line.identities.clear();
               for (const std::string& text : texts) {
                   sim::NodeIdentityText parsed = ParseIdentity(text);
                   // Two entries for one node are refused, not merged: "5:vendor=1" and
                   // "5:serial=2" have to be written as "5:vendor=1,serial=2", as the message
                   // says.
                   for (const sim::NodeIdentityText& earlier : line.identities) {
                       if (earlier.node == parsed.node) {
                           throw UsageError("--identity: node " + std::to_string(parsed.node) +
                                            " is given twice (give its values in one: " +
                                            std::to_string(parsed.node) +
                                            ":vendor=...,serial=...)");
                       }
                   }
                   line.identities.push_back(std::move(parsed));
               }
           },
           "node N says it is another device: KEY=VALUE pairs of device-type (0x1000), vendor, "
           "product, revision, serial (0x1018), decimal or 0x hex (5:vendor=0x1234,serial=7); "
           "read-only to clients, as a device's are; repeatable")
        ->type_name("N:KEY=VALUE[,...]")
        ->check(Checked([](const std::string& text) { ParseIdentity(text); }))
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(group);
    app.add_option_function<std::vector<std::string>>(
           "--operational",
           [&line](const std::vector<std::string>& texts) {
               line.operational.clear();
               for (const std::string& text : texts) {
                   const auto id = static_cast<std::uint8_t>(ParseInteger(text, 1, 127, "node id"));
                   // A linear search is enough, as ids end at 127 and duplicates are refused, so
                   // the list cannot grow beyond 127 entries.
                   if (std::find(line.operational.begin(), line.operational.end(), id) !=
                       line.operational.end()) {
                       throw UsageError("--operational: node " + std::to_string(id) +
                                        " is given twice");
                   }
                   line.operational.push_back(id);
               }
           },
           "node N is operational from the start (boot-up message, then operational), as a "
           "node a master finds started already; repeatable")
        ->type_name("N")
        ->check(Checked([](const std::string& text) { ParseInteger(text, 1, 127, "node id"); }))
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(group);

    // Faults: the fault syntax is the simulator's own (tavikcan/sim/fault.h), the same as
    // the bridge's `< fault FAULT >` takes at run time.
    const auto parse_fault = [](const std::string& text) {
        // Puts the faulty text in front of the reason, so that with several --fault options the
        // user sees which one is meant.
        try {
            return sim::ParseFault(text);
        } catch (const sim::FaultSyntaxError& error) {
            throw UsageError("'" + text + "': " + error.what());
        }
    };
    // Both lambdas hold a copy of parse_fault. It is a local of this function and would be gone by
    // the time the app parses.
    app.add_option_function<std::vector<std::string>>(
           "--fault",
           [&line, parse_fault](const std::vector<std::string>& texts) {
               // The order of the command line is kept, and RunSimulator applies the faults in
               // that order. Unlike nodes, equal faults are not refused here.
               line.faults.clear();
               for (const std::string& text : texts) {
                   line.faults.push_back(parse_fault(text));
               }
           },
           "a fault to inject once the simulator runs: silent=5, no-sdo=6, no-heartbeat=5, "
           "refuse-write=5,index=1017, drop=25%, delay=50, emcy=5,code=8130, error=4, busoff, "
           "... with after=S, for=S, every=S (see Faults below); repeatable")
        ->type_name("FAULT")
        ->check(Checked([parse_fault](const std::string& text) { parse_fault(text); }))
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(group);
    // get_option throws for a name that is not registered, so this has to stay after the option
    // above.
    SetChoices(app.get_option("--fault"), sim::FaultKindWords());
}

// The help of --fault says "see Faults below", so this text belongs after the option list. The
// syntax part is taken from the simulator and not repeated here.
std::string SimulatorFaultHelp() {
    return "Faults: --fault FAULT when the simulator starts (repeatable, in order), and\n"
           "`< fault FAULT >` on the bridge while it runs (after `< open BUS >`, answered\n"
           "`< ok >` or `< error ... >`; see docs/bridge-protocol.md).\n" +
           sim::FaultSyntaxHelp();
}

}  // namespace tavikcan::cli
