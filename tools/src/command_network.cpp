// `tavikcan network check FILE`: reads a network file and every DCF it names, and shows
// what a boot of it would check, write and start, without a bus. The reading is the
// master library's (ReadNetworkFile); this command only shows its result.
#include <cmath>
#include <iostream>

#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "output.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/master/network_file.h"

namespace tavikcan::tool {

namespace {

namespace master = Tavik::Metrology::Can::TavikCan::Master;

// The path is tidied as text only, without looking at the disk: "sim/networks/../dcf/motor.dcf"
// shows as "sim/dcf/motor.dcf". The table, its notes and the JSON all go through here, so they
// spell a path the same way.
std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.lexically_normal().u8string();
    // u8string() gives char8_t characters, which std::string does not take directly, so they are
    // copied one by one. The bytes stay UTF-8 and do not depend on the system's code page.
    return Utf8Text(std::string(text.begin(), text.end()));
}

// Pads to eight digits, so 0x191 shows as 0x00000191 and identities line up with the 32-bit
// objects they are compared with.
std::string Id(std::uint32_t value) {
    return "0x" + Hex(value, 8);
}

// What the boot compares with the slave's 0x1000 and 0x1018, in words.
std::string IdentityText(const master::ExpectedIdentity& identity) {
    std::string text;
    // Skips a value that is not given, but a given 0 still counts as a value and shows as "vendor
    // 0x00000000". The separator depends on whether text is still empty, so the first part that is
    // present gets no comma, whichever it is.
    const auto add = [&](const char* name, const std::optional<std::uint32_t>& value) {
        if (value) {
            text += (text.empty() ? "" : ", ") + std::string(name) + " " + Id(*value);
        }
    };
    add("device type", identity.deviceType);
    add("vendor", identity.vendorId);
    add("product", identity.productCode);
    add("revision", identity.revision);
    add("serial", identity.serial);
    // With no value at all the cell says so instead of staying blank: the boot then has nothing to
    // compare.
    return text.empty() ? "(none)" : text;
}

// Unlike the text form, every key is present here; a value that is not given becomes null, so a
// reader can tell it from 0.
Json IdentityJson(const master::ExpectedIdentity& identity) {
    const auto value = [](const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(); };
    Json json;
    json["deviceType"] = value(identity.deviceType);
    json["vendorId"] = value(identity.vendorId);
    json["productCode"] = value(identity.productCode);
    json["revision"] = value(identity.revision);
    json["serial"] = value(identity.serial);
    return json;
}

// How long the master waits for the slave's next heartbeat before it counts as lost;
// none when the master does not watch it.
std::optional<std::uint32_t> WatchTime(const master::MasterDescription& net,
                                       const master::SlaveDescription& slave) {
    // Watching needs all of these: the master's consumer switched on, the slave's switched on, and
    // a producer time that is known and not 0. The order matters, as the time is only dereferenced
    // after the test that it is there.
    if (!net.heartbeatConsumer || !slave.heartbeatConsumer || !slave.heartbeatProducer ||
        *slave.heartbeatProducer == 0) {
        return std::nullopt;
    }
    // The slave's own multiplier applies here, not the master's field of the same name. Rounding
    // up keeps the result from falling below the product: 25 ms times 1.5 is 37.5 and gives 38 ms.
    return static_cast<std::uint32_t>(
        std::ceil(*slave.heartbeatProducer * slave.heartbeatMultiplier));
}

// Three cases of the producer time are kept apart: not given leaves the DCF's setting, 0 means no
// heartbeat, and anything else is a period in milliseconds.
std::string HeartbeatText(const master::MasterDescription& net,
                          const master::SlaveDescription& slave) {
    if (!slave.heartbeatProducer) {
        return "as the DCF has it";
    }
    if (*slave.heartbeatProducer == 0) {
        return "off";
    }
    // 1000 ms with a multiplier of 3 reads "1000 ms, watched 3000 ms". The period is known to be
    // above 0 here, so "not watched" can only come from one of the two consumer switches.
    const auto watch = WatchTime(net, slave);
    return std::to_string(*slave.heartbeatProducer) + " ms" +
           (watch ? ", watched " + std::to_string(*watch) + " ms" : ", not watched");
}

// The slave's settings a reader of the table should not miss.
std::string NotesText(const master::SlaveDescription& slave) {
    std::string notes;
    // Notes are joined in the order of the tests below. A slave that is not booted and has one PDO
    // gives "not booted; 1 PDO"; a slave with nothing special gives an empty cell.
    const auto add = [&](const std::string& note) { notes += (notes.empty() ? "" : "; ") + note; };
    if (!slave.boot) {
        add("not booted");
    }
    if (slave.lss) {
        add("node id by LSS");
    }
    if (!slave.conciseDcf.empty()) {
        add("concise DCF " + PathText(slave.conciseDcf));
    }
    // Reported when the flag is off, as is "not booted" above: the table names what departs from
    // the usual boot.
    if (!slave.resetCommunication) {
        add("no reset first");
    }
    // The value is the subindex of 0x1011, written with two hex digits: 1 gives "restore 0x1011:01
    // first". The test is for presence, not for a value other than 0.
    if (slave.restoreConfiguration) {
        add("restore 0x1011:" + Hex(*slave.restoreConfiguration, 2) + " first");
    }
    if (!slave.pdos.empty()) {
        add(std::to_string(slave.pdos.size()) + " PDO" + (slave.pdos.size() == 1 ? "" : "s"));
    }
    if (!slave.sdo.empty()) {
        add(std::to_string(slave.sdo.size()) + " extra write" + (slave.sdo.size() == 1 ? "" : "s"));
    }
    // Either of the two is enough for the note; the JSON output shows which one is set, and its
    // value.
    if (slave.configurationDate || slave.configurationTime) {
        add("configuration date/time checked");
    }
    return notes;
}

// Builds one line from the settings, with a phrase for each optional one that is missing, so that
// its absence is visible too. The time-outs are left to Run, which prints them on a line of their
// own.
std::string MasterText(const master::MasterDescription& net) {
    // 255 is CANopen's value for a node without an id, so it is put in words rather than shown
    // like an ordinary id.
    std::string text =
        "node id " + (net.nodeId == 255 ? std::string("none (255)") : std::to_string(net.nodeId));
    // The rate is held in bit/s and shown in kbit/s: 500000 becomes "500 kbit/s". MasterJson
    // passes on the undivided number.
    text += ", " + (net.bitRate ? std::to_string(*net.bitRate / 1000) + " kbit/s"
                                : std::string("bit rate not given"));
    text += net.heartbeatProducer ? ", heartbeat " + std::to_string(*net.heartbeatProducer) + " ms"
                                  : std::string(", no heartbeat of its own");
    text += net.syncPeriodMicros ? ", SYNC every " + std::to_string(*net.syncPeriodMicros) + " us"
                                 : std::string(", no SYNC");
    // The order of the tests decides: when start is off, startAllNodes has no influence on the
    // text.
    if (!net.start) {
        text += ", leaves the slaves pre-operational";
    } else if (net.startAllNodes) {
        text += ", starts all slaves at once";
    } else {
        text += ", starts each slave when it is ready";
    }
    return text;
}

// Gives the settings as they were read, without the wording or unit changes of MasterText. An LSS
// step time-out of 0 therefore stays 0 here, where the text output says "from the bit rate".
Json MasterJson(const master::MasterDescription& net) {
    // Generic because the optional settings need not share one type; an empty one becomes null and
    // its key stays in the object.
    const auto optional = [](const auto& v) { return v ? Json(*v) : Json(); };
    Json json;
    json["nodeId"] = net.nodeId;
    json["bitRate"] = optional(net.bitRate);
    json["heartbeatProducer"] = optional(net.heartbeatProducer);
    json["heartbeatConsumer"] = net.heartbeatConsumer;
    json["heartbeatMultiplier"] = net.heartbeatMultiplier;
    json["syncPeriodUs"] = optional(net.syncPeriodMicros);
    json["start"] = net.start;
    json["startNodes"] = net.startNodes;
    json["startAllNodes"] = net.startAllNodes;
    json["resetAllNodes"] = net.resetAllNodes;
    json["stopAllNodes"] = net.stopAllNodes;
    json["bootTime"] = optional(net.bootTime);
    json["sdoTimeout"] = net.sdoTimeout;
    json["sdoRetries"] = net.sdoRetries;
    json["bootUpTimeout"] = net.bootUpTimeout;
    json["lssStepTimeout"] = net.lssStepTimeout;
    return json;
}

// Needs the master's settings as well, because the watch time depends on both sides.
Json SlaveJson(const master::MasterDescription& net, const master::SlaveDescription& slave) {
    const auto optional = [](const auto& v) { return v ? Json(*v) : Json(); };
    Json json;
    json["name"] = Utf8Text(slave.name);
    json["nodeId"] = slave.nodeId;
    json["line"] = slave.location.line;
    // An empty path means no DCF and becomes null here; the table writes "(none)" for the same
    // case.
    json["dcf"] = slave.dcf.empty() ? Json() : Json(PathText(slave.dcf));
    json["conciseDcf"] = slave.conciseDcf.empty() ? Json() : Json(PathText(slave.conciseDcf));
    json["identity"] = IdentityJson(slave.identity);
    json["mandatory"] = slave.mandatory;
    json["boot"] = slave.boot;
    json["lss"] = slave.lss;
    json["resetCommunication"] = slave.resetCommunication;
    json["restoreConfiguration"] = optional(slave.restoreConfiguration);
    json["heartbeatProducer"] = optional(slave.heartbeatProducer);
    json["heartbeatConsumer"] = slave.heartbeatConsumer;
    json["heartbeatMultiplier"] = slave.heartbeatMultiplier;
    // Not a setting from the file but the result of WatchTime, the same function the table uses,
    // so both outputs agree. Null means the master does not watch this slave.
    json["watchTime"] = optional(WatchTime(net, slave));
    json["configurationDate"] = optional(slave.configurationDate);
    json["configurationTime"] = optional(slave.configurationTime);
    // Only the numbers of PDOs and extra writes are given, not their contents.
    json["pdos"] = slave.pdos.size();
    json["sdoWrites"] = slave.sdo.size();
    return json;
}

class NetworkCommand final : public Command {
  public:
    NetworkCommand()
        : Command("network", "check a network file and the DCFs it names, without a bus") {}

    std::string Details() const override {
        return "`network check FILE` reads a network file (YAML, with the keys of dcfgen's bus "
               "description; docs/network-file.md lists them) and every DCF it names, and shows "
               "the master's settings and, per slave, its node id, name, DCF, the identity the "
               "boot checks (the DCF's 0x1000 and 0x1018 unless the file gives it), whether it "
               "is mandatory and its heartbeat; then the warnings (slaves left out, the DCFs' "
               "own). Nothing is sent on a bus.\n"
               "A file that cannot be used is refused with its line and key "
               "(\"net.yml:12: key `motor.node_id`: ...\"), exit code 2.\n\n"
               "Example:\n"
               "  tavikcan network check sim/networks/example.yml";
    }
    unsigned UsedCommonOptions() const override { return kJsonOption; }
    // The complement refuses every common option bit except these two. --trace is thus accepted
    // without being listed as used, and an option bit added later is refused until it is named
    // here.
    unsigned RefusedCommonOptions() const override { return ~(kJsonOption | kTraceOption); }

    // Requires exactly one subcommand, so `network` on its own is an error of the command line and
    // does not reach Run. FILE belongs to `check`, not to `network`.
    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        help.SetUsage(&app, "check FILE [OPTIONS]");
        check_ = app.add_subcommand("check", "read a network file and its DCFs and show them");
        app.require_subcommand(1);
        help.SetUsage(check_, "FILE [OPTIONS]");
        check_->add_option("FILE", file_, "the network file (YAML)")->required()->type_name("");
    }

    // Reads everything first and prints afterwards: if ReadNetworkFile throws, nothing has been
    // written to standard output. Warnings do not change the exit code, in either form of output.
    int Run(const CommonOptions& common) override {
        const master::NetworkDescription network =
            master::ReadNetworkFile(cli::PathFromUtf8(file_));
        if (common.json) {
            Json document;
            document["file"] = Utf8Text(file_);
            document["master"] = MasterJson(network.master);
            // Made as an array from the start, so a network without slaves gives [] and not null.
            // The same holds for the warnings below.
            Json slaves = Json::array();
            for (const master::SlaveDescription& slave : network.slaves) {
                slaves.push_back(SlaveJson(network.master, slave));
            }
            document["slaves"] = slaves;
            Json warnings = Json::array();
            for (const std::string& warning : network.warnings) {
                warnings.push_back(Utf8Text(warning));
            }
            document["warnings"] = warnings;
            PrintJson(document);
            return kExitOk;
        }
        // Warnings go to standard error, which keeps the summary and table on standard output
        // clear of them. In JSON they are part of the document instead.
        for (const std::string& warning : network.warnings) {
            std::cerr << "warning: " << Utf8Text(warning) << "\n";
        }
        const master::MasterDescription& net = network.master;
        // One slave with one retry reads "1 slave" and "(1 retry)". The limit for the whole boot
        // is left out when it is not set, while an LSS step time-out of 0 is explained in words.
        std::cout << "network file " << Utf8Text(file_) << ": " << network.slaves.size()
                  << (network.slaves.size() == 1 ? " slave" : " slaves") << "\n"
                  << "master: " << MasterText(net) << "\n"
                  << "time-outs: SDO " << net.sdoTimeout << " ms (" << net.sdoRetries
                  << (net.sdoRetries == 1 ? " retry" : " retries") << "), boot-up "
                  << net.bootUpTimeout << " ms, LSS step "
                  << (net.lssStepTimeout ? std::to_string(net.lssStepTimeout) + " ms"
                                         : std::string("from the bit rate"))
                  << (net.bootTime ? ", whole boot " + std::to_string(*net.bootTime) + " ms" : "")
                  << "\n";
        // Stops here so that no table with only a heading is printed; an empty network is still a
        // success.
        if (network.slaves.empty()) {
            return kExitOk;
        }
        // The first row is the heading. Each row added below must have these seven cells in this
        // order, or values end up under the wrong title.
        std::vector<std::vector<std::string>> rows = {
            {"NODE", "NAME", "DCF", "IDENTITY TO CHECK", "MANDATORY", "HEARTBEAT", "NOTES"}};
        for (const master::SlaveDescription& slave : network.slaves) {
            // The name comes from the file and goes through Printable before it enters the table;
            // the JSON form does without that step.
            rows.push_back({std::to_string(slave.nodeId), Utf8Text(Printable(slave.name)),
                            slave.dcf.empty() ? "(none)" : PathText(slave.dcf),
                            IdentityText(slave.identity), slave.mandatory ? "yes" : "no",
                            HeartbeatText(net, slave), NotesText(slave)});
        }
        PrintTable(rows);
        return kExitOk;
    }

  private:
    // Not owned: the CLI::App that created the subcommand keeps it.
    CLI::App* check_ = nullptr;
    std::string file_;
};

}  // namespace

// NetworkCommand is in the unnamed namespace, so other source files can only get one through this
// function.
std::unique_ptr<Command> MakeNetworkCommand() {
    return std::make_unique<NetworkCommand>();
}

}  // namespace tavikcan::tool
