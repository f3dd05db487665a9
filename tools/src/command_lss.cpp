// `tavikcan lss ...`: the LSS master of CiA 305 (node ids and bit rates over the bus) on
// the master library's LssMaster. The frames go through the library's own API (a
// FramePort: TransmitPdo on 0x7E5, 0x7E4 registered as a PDO), so this works with any
// driver that passes those frames; the command only parses, calls and shows.
#include <bitset>
#include <iostream>
#include <map>
#include <tuple>

#include "command.h"
#include "environment.h"
#include "errors.h"
#include "json_output.h"
#include "master_names.h"
#include "node_probe.h"
#include "output.h"
#include "session.h"
#include "tavikcan/cli/choices.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/cli/numbers.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/master/bus_load.h"
#include "tavikcan/master/frame_port.h"
#include "tavikcan/master/lss_master.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;
using master::LssError;
using master::LssIdentity;
using master::LssMaster;

namespace {

// SDO time-out of the probe for ids in use before assign-all, unless --timeout says
// otherwise (as `tavikcan nodes --probe` has it).
constexpr int kProbeTimeoutMs = 200;
constexpr std::int64_t kLongestStepMs = 10000;

std::string Hex32(std::uint32_t value) {
    return "0x" + Hex(value, 8);
}

// As `tavikcan nodes --json` gives an identity: numbers, under the same keys.
Json IdentityJson(const LssIdentity& identity) {
    Json json;
    json["vendorId"] = identity.vendorId;
    json["productCode"] = identity.productCode;
    json["revision"] = identity.revisionNumber;
    json["serial"] = identity.serialNumber;
    return json;
}

// A 32-bit value of the identity: decimal unless 0x, as every value of the tool.
std::uint32_t ParseValue32(const std::string& text, const std::string& what) {
    return static_cast<std::uint32_t>(cli::ParseUnsigned(text, 0xFFFFFFFF, what));
}

// "LOW..HIGH" or one value (LOW..LOW).
std::pair<std::uint32_t, std::uint32_t> ParseRange(const std::string& text,
                                                   const std::string& what) {
    const auto dots = text.find("..");
    if (dots == std::string::npos) {
        const std::uint32_t value = ParseValue32(text, what);
        return {value, value};
    }
    const std::uint32_t low = ParseValue32(text.substr(0, dots), what);
    const std::uint32_t high = ParseValue32(text.substr(dots + 2), what);
    if (low > high) {
        throw UsageError(what + " range '" + text + "' has its low bound above its high bound");
    }
    return {low, high};
}

// Index 9 of CiA 305's table 0: automatic detection ("auto"); the rates lie below it.
constexpr std::uint8_t kAutomaticBitRateIndex = 9;

// The words RATE of set-bitrate takes: the table's rates in kbit/s, and "auto".
std::vector<std::string> TableRates() {
    std::vector<std::string> rates;
    for (std::uint8_t index = 0; index < kAutomaticBitRateIndex; ++index) {
        if (const auto rate = master::BitRateOfTimingIndex(index)) {
            rates.push_back(std::to_string(*rate / 1000));
        }
    }
    rates.push_back("auto");
    return rates;
}

// RATE of set-bitrate: kbit/s of CiA 305's table 0, or "auto" (index 9).
std::uint8_t ParseTableIndex(const std::string& text) {
    if (text == "auto") {
        return kAutomaticBitRateIndex;
    }
    const auto kbit = cli::ParseUnsigned(text, 1000, "bit rate");
    if (const auto index = master::BitTimingIndexOf(static_cast<std::uint32_t>(kbit) * 1000)) {
        return *index;
    }
    throw UsageError("bit rate '" + text +
                     "' is not in CiA 305's table: 1000, 800, 500, 250, 125, 50, 20, 10 "
                     "(kbit/s) or auto");
}

// N of set-id: 1..127, or 255 (0xFF) for unconfigured.
std::uint8_t ParseLssNodeId(const std::string& text) {
    const auto id = cli::ParseUnsigned(text, 255, "node id");
    if (id == 0 || (id > 127 && id != 255)) {
        throw UsageError("node id '" + text +
                         "' is out of range (1..127, or 255 for unconfigured)");
    }
    return static_cast<std::uint8_t>(id);
}

// The exit code and words of a failed LSS service.
[[noreturn]] void Fail(const LssError& error) {
    const int code = error.GetKind() == LssError::Kind::kNoAnswer ? kExitNoAnswer : kExitFailure;
    throw ToolError(code, error.what());
}

const char* kNoUnconfiguredNode =
    "no unconfigured LSS node answered the fastscan reset: every node on the bus has a node id "
    "(usually one it stored: such a node starts configured; `tavikcan nodes` lists it, and "
    "`tavikcan lss identify` finds it by identity), or the nodes do not support fastscan "
    "(try `tavikcan lss scan --slow` with their vendor id and product code)";

// What the subcommands share: the session, the frame port and the master.
struct Link {
    explicit Link(const CommonOptions& common) : session(common) {
        session.Load();
        session.Connect();
    }
    void Open(std::optional<std::int64_t> stepTimeoutMs) {
        std::optional<std::uint32_t> bitRate;
        const BusLoadSource load(session.DriverPath());
        if (const auto reading = load.Read(*session.Bridge())) {
            bitRate = reading->bitRate;  // 0: an untimed bus
        }
        master::LssTimeouts timeouts = master::DefaultLssTimeouts(bitRate);
        if (stepTimeoutMs) {
            timeouts.step = std::chrono::milliseconds(*stepTimeoutMs);
        }
        port = std::make_unique<master::FramePort>(session.Can(),
                                                   std::vector<std::uint32_t>{LssMaster::kSlaveId});
        port->Install();
        lss = std::make_unique<LssMaster>(*port, timeouts);
    }

    Session session;
    std::unique_ptr<master::FramePort> port;
    std::unique_ptr<LssMaster> lss;
};

class LssCommand final : public Command {
  public:
    LssCommand() : Command("lss", "set node ids and bit rates over the bus (LSS, CiA 305)") {}

    std::string Details() const override {
        return "LSS (CiA 305) gives a node without a node id (an unconfigured node, id 0xFF) "
               "its id, and switches the bit rate of every node, over the bus alone. The tool "
               "is the LSS master; frames go out on 0x7E5 and answers come in on 0x7E4 "
               "through the library's PDO calls. `tavikcan lss SUBCOMMAND --help` tells more."
               "\n\n"
               "VENDOR, PRODUCT, REVISION and SERIAL are the node's identity (0x1018:01-04): "
               "values, decimal unless written with 0x; they are shown as 0x%08X. The step "
               "time-out (--step-timeout) is how long a scan step waits before silence counts "
               "as \"nobody\"; by default 25 ms plus four frame times at the bus's bit rate "
               "when the driver tells it (30 ms at 125 kbit/s), else 80 ms.\n\n"
               "Examples:\n"
               "  tavikcan lss scan\n"
               "  tavikcan lss assign-all --start 10 --store\n"
               "  tavikcan lss switch selective 0x123 0x4567 0x10002 1\n"
               "  tavikcan lss set-id 12\n"
               "  tavikcan lss store\n"
               "  tavikcan lss switch global waiting\n"
               "  tavikcan lss switch global configuration\n"
               "  tavikcan lss set-bitrate 250\n"
               "  tavikcan lss activate --delay 100\n\n"
               "Exit codes: 5 when no node answered (no unconfigured node, no node with that "
               "identity, no node in configuration state), 1 when a node refused (its error "
               "code in words).";
    }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        help.SetUsage(&app, "SUBCOMMAND ... [OPTIONS]");
        switch_ = app.add_subcommand("switch",
                                     "switch LSS state: every node, or the one node "
                                     "with an identity");
        setId_ = app.add_subcommand("set-id", "give the nodes in configuration state a node id");
        setBitRate_ = app.add_subcommand(
            "set-bitrate", "configure the bit rate of the nodes in configuration state");
        activate_ = app.add_subcommand("activate",
                                       "make every node switch to the configured "
                                       "bit rate");
        store_ = app.add_subcommand("store",
                                    "make the nodes in configuration state store "
                                    "their node id and bit rate");
        inquire_ = app.add_subcommand(
            "inquire", "ask the node in configuration state for its identity and node id");
        identify_ = app.add_subcommand("identify",
                                       "count the nodes within an identity range, "
                                       "or the unconfigured ones");
        scan_ = app.add_subcommand("scan", "find every unconfigured node's identity");
        assignAll_ =
            app.add_subcommand("assign-all", "give every unconfigured node the next free node id");
        app.require_subcommand(1);

        help.SetUsage(switch_,
                      "global waiting|configuration | selective VENDOR PRODUCT "
                      "REVISION SERIAL [OPTIONS]");
        help.SetDescription(
            switch_,
            "Switch LSS state.\n\n"
            "`switch global configuration` puts every node into configuration state, `switch "
            "global waiting` back into waiting state (no node answers either). A node given a "
            "node id while it was unconfigured takes the id when switched to waiting, and "
            "boots. `switch selective VENDOR PRODUCT REVISION SERIAL` puts only the node with "
            "that identity into configuration state; it answers (exit 5 when none does).\n\n"
            "Examples:\ntavikcan lss switch global configuration\n"
            "tavikcan lss switch selective 0x123 0x4567 0x10002 1");
        switch_
            ->add_option("ARGS", switchArgs_,
                         "global waiting|configuration, or selective "
                         "VENDOR PRODUCT REVISION SERIAL")
            ->required()
            ->type_name("")
            ->expected(2, 5);

        help.SetUsage(setId_, "N [OPTIONS]");
        help.SetDescription(
            setId_,
            "Configure node id N (1..127, or 255 to make the node unconfigured) in the nodes "
            "in configuration state (one, after `switch selective`). The id is pending: an "
            "unconfigured node takes it when switched to waiting, a configured one at its next "
            "NMT reset communication. `store` keeps it over a power cycle.\n\n"
            "Example:\ntavikcan lss set-id 12");
        setId_->add_option("N", nodeIdText_, "node id 1..127, or 255")
            ->required()
            ->type_name("")
            ->check(cli::Checked([](const std::string& text) { ParseLssNodeId(text); }));

        help.SetUsage(setBitRate_, "RATE [OPTIONS]");
        help.SetDescription(
            setBitRate_,
            "Configure the bit rate RATE of the nodes in configuration state: 1000, 800, 500, "
            "250, 125, 50, 20 or 10 (kbit/s, CiA 305's table 0) or auto (automatic detection). "
            "A node that lacks the rate refuses it with its table index (exit 1). `activate` "
            "makes the nodes switch.\n\n"
            "Example:\ntavikcan lss set-bitrate 250");
        cli::SetChoices(
            setBitRate_->add_option("RATE", rateText_, "kbit/s from the table, or auto")
                ->required()
                ->type_name("")
                ->check(cli::Checked([](const std::string& text) { ParseTableIndex(text); })),
            TableRates());

        help.SetUsage(activate_, "[--delay MS] [OPTIONS]");
        help.SetDescription(
            activate_,
            "Make every node switch to the bit rate it was configured with: each stops "
            "sending for --delay, switches, and waits --delay again. The tool waits the same "
            "(2 x delay) and then shows the rate the bus runs at, where the driver tells it. "
            "A bridge that does not follow the bus by itself must be set to the new rate "
            "too.\n\nExample:\ntavikcan lss activate --delay 200");
        cli::AddTime(*activate_, "--delay", delayMs_, cli::TimeUnit::kMilliseconds,
                     std::chrono::milliseconds(0), std::chrono::milliseconds(65535), "MS",
                     "switch delay, 0..65535 ms (default 100)");

        help.SetUsage(store_, "[OPTIONS]");
        help.SetDescription(
            store_,
            "Make the nodes in configuration state store their configured node id and bit "
            "rate, so that they keep them over a power cycle. A node refuses with error 1 "
            "(storing not supported) or 2 (storage media access error); exit 1.");

        help.SetUsage(inquire_, "[vendor|product|revision|serial|node-id] [OPTIONS]");
        help.SetDescription(
            inquire_,
            "Ask the one node in configuration state (after `switch selective`) for its "
            "identity and active node id, or for the one value named.\n\n"
            "Examples:\ntavikcan lss inquire\ntavikcan lss inquire serial");
        const std::vector<std::string> inquirable{"vendor", "product", "revision", "serial",
                                                  "node-id"};
        cli::SetChoices(inquire_->add_option("WHAT", inquireWhat_, "one value only")
                            ->type_name("")
                            ->check(CLI::IsMember(inquirable)),
                        inquirable);

        help.SetUsage(identify_,
                      "--vendor V --product P [--revision LOW..HIGH] [--serial "
                      "LOW..HIGH] | --non-configured [OPTIONS]");
        help.SetDescription(
            identify_,
            "Count the nodes whose identity lies within a range (identify remote slave: one "
            "vendor and product, revision and serial number ranges, the whole range when "
            "left out), or with --non-configured the nodes without a node id. Every answer "
            "within 250 ms counts; on a real bus answers sent at the same instant "
            "arrive as one frame, so the count is a lower bound (and 0 means none).\n\n"
            "Examples:\ntavikcan lss identify --vendor 0x123 --product 0x4567 --serial 1..100\n"
            "tavikcan lss identify --non-configured");
        cli::AddFlag(*identify_, "--non-configured", nonConfigured_,
                     "count the nodes without a node id instead");

        help.SetUsage(scan_,
                      "[--vendor V] [--product P] [--revision R] [--serial S] | --slow "
                      "--vendor V --product P [--revision LOW..HIGH] [--serial "
                      "LOW..HIGH] [OPTIONS]");
        help.SetDescription(
            scan_,
            "Find every unconfigured node's identity by fastscan, leaving the nodes as they "
            "were (unconfigured, in waiting state). Fields given (--vendor, ...) are known: "
            "the scan only confirms them, so a scan of a known product asks only for "
            "revision and serial. Each step that no node answers costs one --step-timeout. "
            "Exit 5 when no unconfigured node answers.\n\n"
            "--slow finds nodes without fastscan, configured or not: a binary search with "
            "identify remote slave over the revision and serial ranges given (the whole "
            "range when left out), for one vendor and product.\n\n"
            "Examples:\ntavikcan lss scan\ntavikcan lss scan --vendor 0x123 --product 0x4567\n"
            "tavikcan lss scan --slow --vendor 0x123 --product 0x4567 --serial 1..1000");
        cli::AddFlag(*scan_, "--slow", slow_,
                     "slowscan (identify remote slave) instead of fastscan");

        help.SetUsage(assignAll_, "--start N [--store] [--vendor V] [--product P] [OPTIONS]");
        help.SetDescription(
            assignAll_,
            "Give every unconfigured node a node id: fastscan finds one (which puts it into "
            "configuration state), it gets the next free id from --start, with --store it "
            "stores it, and switched to waiting it boots with the id; until no unconfigured "
            "node answers. Each node is shown with its identity and id as it is done.\n\n"
            "Ids in use are skipped: those of the nodes the driver has seen (boot-up, "
            "heartbeat) and those that answer an SDO probe of 0x1000 (--start..127, " +
                std::to_string(kProbeTimeoutMs) +
                " ms each unless --timeout, 32 at once; --no-probe leaves it out). A node that "
                "refuses to store keeps its id, and ends the run with its error (exit 1). Exit "
                "5 when no unconfigured node answers at all.\n\n"
                "Examples:\ntavikcan lss assign-all --start 10\n"
                "tavikcan lss assign-all --start 2 --store --vendor 0x123 --product 0x4567");
        cli::AddInteger(*assignAll_, "--start", startId_, 1, 127, "N",
                        "first node id to give, 1..127")
            ->required();
        cli::AddFlag(*assignAll_, "--store", storeFlag_,
                     "store each node's id (store configuration) before it leaves "
                     "configuration state");
        cli::AddFlag(*assignAll_, "--no-probe", noProbe_,
                     "skip the SDO probe for ids in use (only the ids the driver has seen are "
                     "skipped)");

        for (CLI::App* leaf : {identify_, scan_, assignAll_}) {
            cli::AddText(*leaf, "--vendor", vendorText_, "V", "vendor id (0x1018:01)",
                         [](const std::string& text) { ParseValue32(text, "vendor id"); });
            cli::AddText(*leaf, "--product", productText_, "P", "product code (0x1018:02)",
                         [](const std::string& text) { ParseValue32(text, "product code"); });
        }
        for (CLI::App* leaf : {identify_, scan_}) {
            cli::AddText(*leaf, "--revision", revisionText_, "R",
                         "revision number (0x1018:03); LOW..HIGH for identify and --slow",
                         [](const std::string& text) { ParseRange(text, "revision number"); });
            cli::AddText(*leaf, "--serial", serialText_, "S",
                         "serial number (0x1018:04); LOW..HIGH for identify and --slow",
                         [](const std::string& text) { ParseRange(text, "serial number"); });
        }
        for (CLI::App* leaf : {scan_, assignAll_}) {
            cli::AddTime(*leaf, "--step-timeout", stepTimeoutMs_, cli::TimeUnit::kMilliseconds,
                         std::chrono::milliseconds(1), std::chrono::milliseconds(kLongestStepMs),
                         "MS",
                         "how long a scan step waits for an answer (default from the bus's "
                         "bit rate: 30 ms at 125 kbit/s; 80 ms when not known)");
        }
    }

    int Run(const CommonOptions& common) override {
        // The arguments first: a usage error costs no connection.
        const std::optional<LssIdentity> selective = SelectiveIdentity();
        if (identify_->parsed() && nonConfigured_ &&
            (vendorText_ || productText_ || revisionText_ || serialText_)) {
            throw UsageError(
                "--non-configured counts every node without an id: it takes no "
                "--vendor, --product, --revision or --serial");
        }
        if ((identify_->parsed() && !nonConfigured_) || (scan_->parsed() && slow_)) {
            Range();
        } else if (scan_->parsed()) {
            CheckSingleValues();
        }
        cli::InstallInterruptHandler();
        Link link(common);
        link.Open(stepTimeoutMs_);
        try {
            if (switch_->parsed()) {
                return RunSwitch(*link.lss, selective, common.json);
            }
            if (setId_->parsed()) {
                const std::uint8_t nodeId = ParseLssNodeId(nodeIdText_);
                link.lss->ConfigureNodeId(nodeId);
                return Done(common.json, "node id " + NodeIdText(nodeId) + " configured",
                            {{"nodeId", nodeId}});
            }
            if (setBitRate_->parsed()) {
                link.lss->ConfigureBitTiming(ParseTableIndex(rateText_));
                return Done(common.json, "bit rate " + rateText_ + " configured",
                            {{"tableIndex", ParseTableIndex(rateText_)}});
            }
            if (activate_->parsed()) {
                return RunActivate(link, common.json);
            }
            if (store_->parsed()) {
                link.lss->StoreConfiguration();
                return Done(common.json, "configuration stored", Json::object());
            }
            if (inquire_->parsed()) {
                return RunInquire(*link.lss, common.json);
            }
            if (identify_->parsed()) {
                return RunIdentify(*link.lss, common.json);
            }
            if (scan_->parsed()) {
                return slow_ ? RunSlowscan(*link.lss, common.json)
                             : RunFastscan(*link.lss, common.json);
            }
            return RunAssignAll(link, common);
        } catch (const LssError& error) {
            Fail(error);
        } catch (const std::invalid_argument& error) {
            throw UsageError(error.what());
        }
    }

  private:
    static std::string NodeIdText(int id) {
        return id == 0xFF ? "255 (unconfigured)" : std::to_string(id);
    }

    static int Done(bool json, const std::string& text, Json result) {
        if (json) {
            result["done"] = true;
            PrintJson(result);
        } else {
            std::cout << text << "\n";
        }
        return kExitOk;
    }

    std::optional<LssIdentity> SelectiveIdentity() const {
        if (!switch_->parsed()) {
            return std::nullopt;
        }
        const std::string& mode = switchArgs_.front();
        if (mode == "global") {
            if (switchArgs_.size() != 2 ||
                (switchArgs_[1] != "waiting" && switchArgs_[1] != "configuration")) {
                throw UsageError("switch global takes waiting or configuration");
            }
            return std::nullopt;
        }
        if (mode != "selective") {
            throw UsageError("switch takes global or selective, not '" + mode + "'");
        }
        if (switchArgs_.size() != 5) {
            throw UsageError("switch selective takes VENDOR PRODUCT REVISION SERIAL");
        }
        return LssIdentity{ParseValue32(switchArgs_[1], "vendor id"),
                           ParseValue32(switchArgs_[2], "product code"),
                           ParseValue32(switchArgs_[3], "revision number"),
                           ParseValue32(switchArgs_[4], "serial number")};
    }

    master::FastscanOptions KnownFields() const {
        master::FastscanOptions options;
        const std::pair<const std::optional<std::string>*, master::LssField> fields[] = {
            {&vendorText_, master::LssField::kVendorId},
            {&productText_, master::LssField::kProductCode},
            {&revisionText_, master::LssField::kRevisionNumber},
            {&serialText_, master::LssField::kSerialNumber}};
        for (const auto& [text, field] : fields) {
            if (*text) {
                options.Know(field, ParseValue32(**text, master::LssFieldName(field)));
            }
        }
        return options;
    }

    // A fastscan knows whole fields: LOW..HIGH means nothing to it.
    void CheckSingleValues() const {
        for (const auto* text : {&revisionText_, &serialText_}) {
            if (*text && (*text)->find("..") != std::string::npos) {
                throw UsageError("a range (" + **text + ") needs --slow; fastscan takes one value");
            }
        }
    }

    master::LssIdentityRange Range() const {
        if (!vendorText_ || !productText_) {
            throw UsageError("--vendor and --product are needed (or --non-configured)");
        }
        master::LssIdentityRange range;
        range.vendorId = ParseValue32(*vendorText_, "vendor id");
        range.productCode = ParseValue32(*productText_, "product code");
        if (revisionText_) {
            std::tie(range.revisionLow, range.revisionHigh) =
                ParseRange(*revisionText_, "revision number");
        }
        if (serialText_) {
            std::tie(range.serialLow, range.serialHigh) = ParseRange(*serialText_, "serial number");
        }
        return range;
    }

    int RunSwitch(LssMaster& lss, const std::optional<LssIdentity>& selective, bool json) {
        if (selective) {
            lss.SwitchSelective(*selective);
            Json result;
            result["identity"] = IdentityJson(*selective);
            return Done(json, "node with " + selective->Text() + " in configuration state",
                        std::move(result));
        }
        const bool configuration = switchArgs_[1] == "configuration";
        lss.SwitchGlobal(configuration ? LssMaster::Mode::kConfiguration
                                       : LssMaster::Mode::kWaiting);
        return Done(json,
                    std::string("every node switched to ") +
                        (configuration ? "configuration" : "waiting") + " state",
                    {{"state", switchArgs_[1]}});
    }

    int RunActivate(Link& link, bool json) {
        const auto delay = std::chrono::milliseconds(delayMs_);
        link.lss->ActivateBitTiming(delay);
        // The nodes are silent for the delay, switch, and wait the delay again.
        cli::SleepUnlessInterrupted(2 * delay);
        std::optional<std::uint32_t> bitRate;
        const BusLoadSource load(link.session.DriverPath());
        if (const auto reading = load.Read(*link.session.Bridge()); reading && reading->Timed()) {
            bitRate = reading->bitRate;
        }
        if (json) {
            Json result;
            result["delayMs"] = delayMs_;
            result["busBitRate"] = bitRate ? Json(*bitRate) : Json();
            PrintJson(result);
        } else {
            std::cout << "bit timing activated (switch delay " << delayMs_ << " ms)";
            if (bitRate) {
                std::cout << "; the bus runs at " << *bitRate << " bit/s";
            }
            std::cout << "\n";
        }
        return kExitOk;
    }

    int RunInquire(LssMaster& lss, bool json) {
        static const std::map<std::string, std::pair<LssMaster::Inquiry, const char*>> kWhat = {
            {"vendor", {LssMaster::Inquiry::kVendorId, "vendorId"}},
            {"product", {LssMaster::Inquiry::kProductCode, "productCode"}},
            {"revision", {LssMaster::Inquiry::kRevisionNumber, "revision"}},
            {"serial", {LssMaster::Inquiry::kSerialNumber, "serial"}},
            {"node-id", {LssMaster::Inquiry::kNodeId, "nodeId"}}};
        if (inquireWhat_) {
            const auto& [inquiry, key] = kWhat.at(*inquireWhat_);
            const std::uint32_t value = lss.Inquire(inquiry);
            const bool isId = inquiry == LssMaster::Inquiry::kNodeId;
            if (json) {
                Json result;
                result[key] = value;
                PrintJson(result);
            } else {
                std::cout << (isId ? NodeIdText(static_cast<int>(value)) : Hex32(value)) << "\n";
            }
            return kExitOk;
        }
        const LssIdentity identity = lss.InquireIdentity();
        const std::uint8_t nodeId = lss.InquireNodeId();
        if (json) {
            Json result = IdentityJson(identity);
            result["nodeId"] = nodeId;
            PrintJson(result);
        } else {
            std::cout << "vendor id:       " << Hex32(identity.vendorId) << "\n"
                      << "product code:    " << Hex32(identity.productCode) << "\n"
                      << "revision number: " << Hex32(identity.revisionNumber) << "\n"
                      << "serial number:   " << Hex32(identity.serialNumber) << "\n"
                      << "node id:         " << NodeIdText(nodeId) << "\n";
        }
        return kExitOk;
    }

    int RunIdentify(LssMaster& lss, bool json) {
        int count = 0;
        std::string what;
        if (nonConfigured_) {
            count = lss.IdentifyNonConfigured();
            what = "unconfigured node(s)";
        } else {
            count = lss.IdentifyRemoteSlaves(Range());
            what = "node(s) in the range";
        }
        if (json) {
            Json result;
            result["answers"] = count;
            result["nonConfigured"] = nonConfigured_;
            PrintJson(result);
        } else {
            std::cout << count << " " << what << " answered\n";
        }
        return count > 0 ? kExitOk : kExitNoAnswer;
    }

    static void PrintIdentities(const std::vector<LssIdentity>& found, bool json,
                                const char* what) {
        if (json) {
            Json list = Json::array();
            for (const auto& identity : found) {
                list.push_back(IdentityJson(identity));
            }
            Json result;
            result["nodes"] = std::move(list);
            PrintJson(result);
            return;
        }
        std::vector<std::vector<std::string>> table{{"VENDOR", "PRODUCT", "REVISION", "SERIAL"}};
        for (const auto& identity : found) {
            table.push_back({Hex32(identity.vendorId), Hex32(identity.productCode),
                             Hex32(identity.revisionNumber), Hex32(identity.serialNumber)});
        }
        std::cout << found.size() << " " << what << ":\n";
        PrintTable(table);
    }

    int RunFastscan(LssMaster& lss, bool json) {
        const auto found = lss.FastscanAll(KnownFields());
        if (found.empty()) {
            throw ToolError(kExitNoAnswer, kNoUnconfiguredNode);
        }
        PrintIdentities(found, json, "unconfigured node(s)");
        return kExitOk;
    }

    int RunSlowscan(LssMaster& lss, bool json) {
        const auto found = lss.SlowscanAll(Range());
        if (found.empty()) {
            throw ToolError(kExitNoAnswer, "no LSS node answered within the identity range");
        }
        PrintIdentities(found, json, "node(s) in the range");
        return kExitOk;
    }

    // The ids the master must not give: nodes the driver has seen, and (unless
    // --no-probe) those answering an SDO probe from --start up.
    std::bitset<128> TakenIds(Session& session, const CommonOptions& common) const {
        std::bitset<128> taken;
        const ByteArray table = session.Can().EnumerateNodes();
        for (std::size_t id = 1; id < 128 && id < table.size(); ++id) {
            if (table[id] == 2) {
                taken.set(id);
            }
        }
        if (noProbe_) {
            return taken;
        }
        std::vector<std::uint8_t> ids;
        for (int id = startId_; id <= 127; ++id) {
            if (!taken.test(static_cast<std::size_t>(id))) {
                ids.push_back(static_cast<std::uint8_t>(id));
            }
        }
        const char* variable = "TAVIKCAN_SDO_TIMEOUT_MS";
        const bool shorten = !common.timeoutMs && !HasEnvironment(variable);
        if (shorten) {
            SetEnvironment(variable, std::to_string(kProbeTimeoutMs));
        }
        std::vector<std::uint8_t> answered;
        try {
            answered = ProbeNodes(session.Can(), ids);
        } catch (...) {
            if (shorten) {
                UnsetEnvironment(variable);
            }
            throw;
        }
        if (shorten) {
            UnsetEnvironment(variable);
        }
        for (const std::uint8_t id : answered) {
            taken.set(id);
        }
        return taken;
    }

    int RunAssignAll(Link& link, const CommonOptions& common) {
        master::AssignOptions options;
        options.firstNodeId = static_cast<std::uint8_t>(startId_);
        options.store = storeFlag_;
        options.scan = KnownFields();
        options.taken = TakenIds(link.session, common);
        std::vector<master::AssignedNode> done;
        const auto show = [&](const master::AssignedNode& node) {
            done.push_back(node);
            if (!common.json) {
                std::cout << "node " << static_cast<int>(node.nodeId) << ": "
                          << node.identity.Text() << (node.stored ? " (stored)" : "") << std::endl;
            }
            if (cli::Interrupted()) {
                throw ToolError(kExitInterrupted, "interrupted after " +
                                                      std::to_string(done.size()) +
                                                      " node(s); the others stay unconfigured");
            }
        };
        try {
            link.lss->AssignAll(options, show);
        } catch (const LssError& error) {
            if (error.GetKind() == LssError::Kind::kRefused && error.CommandSpecifier() == 0x17 &&
                !done.empty()) {
                throw ToolError(kExitFailure,
                                "node " + std::to_string(done.back().nodeId) +
                                    " has its id but did not store it: " + error.what());
            }
            Fail(error);
        }
        if (done.empty()) {
            throw ToolError(kExitNoAnswer, kNoUnconfiguredNode);
        }
        if (common.json) {
            Json list = Json::array();
            for (const auto& node : done) {
                Json item = IdentityJson(node.identity);
                item["nodeId"] = node.nodeId;
                item["stored"] = node.stored;
                list.push_back(std::move(item));
            }
            Json result;
            result["assigned"] = std::move(list);
            PrintJson(result);
        } else {
            std::cout << done.size() << " node(s) assigned\n";
        }
        return kExitOk;
    }

    CLI::App* switch_ = nullptr;
    CLI::App* setId_ = nullptr;
    CLI::App* setBitRate_ = nullptr;
    CLI::App* activate_ = nullptr;
    CLI::App* store_ = nullptr;
    CLI::App* inquire_ = nullptr;
    CLI::App* identify_ = nullptr;
    CLI::App* scan_ = nullptr;
    CLI::App* assignAll_ = nullptr;

    std::vector<std::string> switchArgs_;
    std::string nodeIdText_;
    std::string rateText_;
    std::int64_t delayMs_ = 100;
    std::optional<std::string> inquireWhat_;
    bool nonConfigured_ = false;
    bool slow_ = false;
    int startId_ = 1;
    bool storeFlag_ = false;
    bool noProbe_ = false;
    std::optional<std::string> vendorText_, productText_, revisionText_, serialText_;
    std::optional<std::int64_t> stepTimeoutMs_;
};

}  // namespace

std::unique_ptr<Command> MakeLssCommand() {
    return std::make_unique<LssCommand>();
}

}  // namespace tavikcan::tool
