// `tavikcan nodes`: the nodes on the bus with their state, device name and identity;
// with --probe, also the nodes that keep quiet.
#include <algorithm>
#include <iostream>
#include <set>
#include <thread>

#include "arguments.h"
#include "command.h"
#include "environment.h"
#include "errors.h"
#include "json_output.h"
#include "master_names.h"
#include "node_ids.h"
#include "node_probe.h"
#include "output.h"
#include "parallel_work.h"
#include "session.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/master/node_identity.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// SDO time-out of a probe unless --timeout (or TAVIKCAN_SDO_TIMEOUT_MS) says otherwise:
// a node answers an expedited read within a few milliseconds.
constexpr int kProbeTimeoutMs = 200;
// Nodes whose identity is read at once.
constexpr std::size_t kReportsAtOnce = 16;

// The words of the text for the JSON names of NodeIdentity's fields.
const char* FieldWord(const std::string& field) {
    // The keys must match the field names found in NodeIdentity's unread list, which JsonItem also
    // uses as JSON keys. A name without an entry here is shown as "field".
    static const std::pair<const char*, const char*> kWords[] = {
        {"name", "name"},           {"deviceType", "device type"}, {"vendorId", "vendor"},
        {"productCode", "product"}, {"revision", "revision"},      {"serial", "serial"}};
    for (const auto& [key, word] : kWords) {
        if (field == key)
            return word;
    }
    return "field";
}

// An unread value gives "-", while one that was read as 0 gives "0x00000000".
std::string HexField(const std::optional<std::uint32_t>& value) {
    return value ? "0x" + Hex(*value, 8) : "-";
}

// "node 5: pre-operational, "Name", vendor 0x..., product 0x..., revision 0x..., serial
// 1234, device type 0x00000191"; "-" for what could not be read, and why at the end.
std::string TextLine(const NodeIdentity& r) {
    std::string line = "node " + std::to_string(r.id) + ": " + NodeStateName(r.state);
    line += r.name ? ", \"" + Printable(*r.name) + "\"" : ", name -";
    line += ", vendor " + HexField(r.vendorId) + ", product " + HexField(r.productCode) +
            ", revision " + HexField(r.revision) + ", serial " +
            (r.serial ? std::to_string(*r.serial) : "-") + ", device type " +
            HexField(r.deviceType);
    // One reason for many fields is said once: "(name, serial: no answer)".
    std::vector<std::pair<std::string, std::string>> reasons;
    // Groups by the text of the reason, in the order each reason first appears. Name and serial
    // with "no answer" and then revision with "aborted" end the line with " (name, serial: no
    // answer; revision: aborted)". The search is linear, which is enough for a handful of fields.
    for (const auto& [field, why] : r.unread) {
        auto known = std::find_if(reasons.begin(), reasons.end(),
                                  [&](const auto& reason) { return reason.second == why; });
        if (known == reasons.end()) {
            reasons.emplace_back(FieldWord(field), why);
        } else {
            known->first += std::string(", ") + FieldWord(field);
        }
    }
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        line += (i == 0 ? " (" : "; ") + reasons[i].first + ": " + reasons[i].second;
    }
    // The bracket is opened by the first reason in the loop, so it may only be closed when there
    // was one.
    return line + (reasons.empty() ? "" : ")");
}

// Keeps all identity keys, with null for what could not be read. Numbers stay numbers here instead
// of the hex text of TextLine.
Json JsonItem(const NodeIdentity& r) {
    const auto number = [](const std::optional<std::uint32_t>& value) {
        return value ? Json(*value) : Json();
    };
    Json item;
    item["id"] = static_cast<int>(r.id);
    item["state"] = NodeStateName(r.state);
    item["stateCode"] = r.state;
    item["name"] = r.name ? Json(Utf8Text(*r.name)) : Json();
    item["deviceType"] = number(r.deviceType);
    item["vendorId"] = number(r.vendorId);
    item["productCode"] = number(r.productCode);
    item["revision"] = number(r.revision);
    item["serial"] = number(r.serial);
    // The key "unread" is there only when some field failed, so a reader of the JSON has to expect
    // it to be missing.
    if (!r.unread.empty()) {
        Json unread = Json::object();
        for (const auto& [field, why] : r.unread)
            unread[field] = Utf8Text(why);
        item["unread"] = std::move(unread);
    }
    return item;
}

class NodesCommand final : public Command {
  public:
    NodesCommand() : Command("nodes", "list the nodes on the bus with state, name and identity") {}

    std::string Details() const override {
        return "Watches the bus for --wait ms (heartbeats, boot-ups, PDOs), then reads of every "
               "node seen its device name (0x1008), identity (0x1018 sub 1..4) and device type "
               "(0x1000). A field that cannot be read shows as \"-\" (null in JSON, with the "
               "reason under \"unread\"); the others still show.\n\n"
               "With --probe, asks the ids given instead of watching, so that nodes without a "
               "heartbeat are found too: it asks each id for 0x1000:00 (and, where the bridge "
               "carries remote frames, by node guarding, which a stopped node answers too), " +
               std::to_string(kProbesAtOnce) + " ids at a time, with an SDO time-out of " +
               std::to_string(kProbeTimeoutMs) +
               " ms unless --timeout gives one; so 127 silent ids take about 4 time-outs (under a "
               "second by default). Ids that answer, and those the bus showed meanwhile, are "
               "listed. Exit code 5 when an id given on its own does not answer, or when a "
               "range finds no node.";
    }

    void Define(CLI::App& app, cli::HelpFormatter&) override {
        cli::AddTime(app, "--wait", waitMs_, cli::TimeUnit::kMilliseconds,
                     std::chrono::milliseconds(0), std::chrono::milliseconds(600000), "MS",
                     "how long to watch the bus for nodes before listing them (default 1500)");
        // The check parses into a selection that is thrown away; its purpose is to refuse a bad
        // list while the command line is read. Run parses the texts again.
        cli::AddRepeatable(app, "--probe", probes_, "IDS",
                           "ask these node ids directly instead of watching: an id, a range "
                           "(1-127), a list (5,6,10-20) or all; repeatable")
            ->check(cli::Checked([](const std::string& text) {
                NodeIdSelection selection;
                AddNodeIds(text, selection);
            }));
    }

    // Works in two steps: first collect the ids, by probing or by watching, then read the identity
    // of each one found. Both ways end in the same set, so the reading and the output do not
    // depend on how a node was found.
    int Run(const CommonOptions& common) override {
        NodeIdSelection selection;
        // Several --probe options add up in one selection. If none is given it stays empty, and
        // that is what chooses watching below.
        for (const auto& text : probes_)
            AddNodeIds(text, selection);

        Session session(common);
        session.Load();
        session.Connect();
        TavikCanInterface& can = session.Can();

        // A set, because the probe and the node table can both report the same node. It also puts
        // the ids in ascending order for the output.
        std::set<std::uint8_t> found;
        int exitCode = kExitOk;
        if (!selection.ids.empty()) {
            for (std::uint8_t id : Probe(can, selection, common))
                found.insert(id);
            // A node that gives no SDO answer (a stopped one) may still have shown itself.
            ByteArray table = can.EnumerateNodes();
            // Looks only at the ids asked for, so another node that happened to be active is not
            // listed. The size is tested before the table is indexed.
            for (std::uint8_t id : selection.ids) {
                if (table && id < table.size() && table[id] == TAVIKCAN_NODE_DETECTED)
                    found.insert(id);
            }
            // Each id given on its own must answer. With "5,10-20" and node 5 silent there is a
            // warning and exit code 5 even if node 12 answered; the nodes found are still listed.
            for (std::uint8_t id : selection.named) {
                if (found.count(id) == 0) {
                    cli::PrintWarning("tavikcan", "node " + std::to_string(id) + " did not answer");
                    exitCode = kExitNoAnswer;
                }
            }
            // Fewer named ids than selected ones means that a range added some. A range does not
            // need every id to answer, only one node found in the whole selection.
            if (selection.named.size() < selection.ids.size() && found.empty())
                exitCode = kExitNoAnswer;
        } else {
            // The node table fills from what the bus shows (heartbeats, boot-ups, PDOs).
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs_));
            ByteArray table = can.EnumerateNodes();
            // The table is indexed by node id. Index 0 is not a node, so the loop starts at 1, and
            // it stops at 127, the highest CANopen id, even if the table is longer.
            for (std::size_t i = 1; table && i < table.size() && i <= 127; ++i) {
                if (table[i] == TAVIKCAN_NODE_DETECTED)
                    found.insert(static_cast<std::uint8_t>(i));
            }
        }

        // Copied to a vector because the parallel work below picks its node by index, which a set
        // cannot do.
        const std::vector<std::uint8_t> nodes(found.begin(), found.end());
        // Has its full size before the work starts, so no element moves while others are being
        // written. Each call fills only its own index, and the reports keep the order of the ids
        // whichever read ends first.
        std::vector<NodeIdentity> reports(nodes.size());
        RunInParallel(nodes.size(), kReportsAtOnce,
                      [&](std::size_t i) { reports[i] = ReadNodeIdentity(can, nodes[i]); });

        if (common.json) {
            Json list = Json::array();
            for (const auto& report : reports)
                list.push_back(JsonItem(report));
            Json result;
            result["nodes"] = std::move(list);
            PrintJson(result);
        } else if (reports.empty()) {
            // Finding nothing is worded by the way of searching. After watching, the exit code is
            // still kExitOk; after a probe it was settled above.
            std::cout << (selection.ids.empty() ? "no node seen\n" : "no node answered\n");
        } else {
            for (const auto& report : reports)
                std::cout << TextLine(report) << "\n";
        }
        return exitCode;
    }

  private:
    // Probes every selected id with the short probe time-out, then gives the driver its
    // SDO time-out back for the reads that follow.
    static std::vector<std::uint8_t> Probe(TavikCanInterface& can, const NodeIdSelection& selection,
                                           const CommonOptions& common) {
        const char* variable = "TAVIKCAN_SDO_TIMEOUT_MS";
        // The variable is read by the calls that use it, so it is only changed while no
        // transfer runs.
        const bool shorten = !common.timeoutMs && !HasEnvironment(variable);
        if (shorten)
            SetEnvironment(variable, std::to_string(kProbeTimeoutMs));
        std::vector<std::uint8_t> answers;
        try {
            answers = ProbeNodes(
                can, std::vector<std::uint8_t>(selection.ids.begin(), selection.ids.end()));
        } catch (...) {
            // The variable belongs to the whole process, so it must go on this path too; otherwise
            // a failed probe would leave the short time-out in force for later transfers.
            if (shorten)
                UnsetEnvironment(variable);
            throw;
        }
        // Has to happen before Run reads the identities, which would otherwise get only the
        // probe's 200 ms.
        if (shorten)
            UnsetEnvironment(variable);
        return answers;
    }

    // In milliseconds. The help text of --wait states this default as well, so the two must be
    // changed together.
    std::int64_t waitMs_ = 1500;
    std::vector<std::string> probes_;
};

}  // namespace

std::unique_ptr<Command> MakeNodesCommand() {
    return std::make_unique<NodesCommand>();
}

}  // namespace tavikcan::tool
