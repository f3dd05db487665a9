// `tavikcan nodes`: the nodes on the bus with their state, device name and identity.
#include <iostream>
#include <thread>

#include "arguments.h"
#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "output.h"
#include "sdo_access.h"
#include "session.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/open_driver/results.h"
#include "values.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {
struct NodeReport {
    std::uint8_t id;
    std::int32_t state;
    std::string name;  // empty when it could not be read
    std::uint32_t identity[4] = {0, 0, 0, 0};
    bool identityRead = false;
    std::string problem;
};

std::uint32_t U32(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        value |= std::uint32_t{bytes[i]} << (8 * i);
    return value;
}

NodeReport Describe(TavikCanInterface& can, std::uint8_t id) {
    NodeReport report{id, can.GetNodeState(id), {}, {}, false, {}};
    try {
        auto name = ReadObject(can, id, 0x1008, 0, 256);
        std::size_t length = name.size();
        while (length > 0 && name[length - 1] == 0)
            --length;
        report.name.assign(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
        for (std::uint8_t sub = 1; sub <= 4; ++sub)
            report.identity[sub - 1] = U32(ReadObject(can, id, 0x1018, sub, 8));
        report.identityRead = true;
    } catch (const TavikCanInteropSdoException& e) {
        report.problem = e.Message();
    } catch (const TavikCanInteropException& e) {
        // Losing the bridge ends the listing; a node that fails alone does not.
        if (ExitCodeForDriverResult(e.ErrorCode()) == kExitBridge)
            throw;
        report.problem = e.Message();
    }
    return report;
}

class NodesCommand final : public Command {
  public:
    NodesCommand() : Command("nodes", "list the nodes on the bus with state, name and identity") {}

    std::string Details() const override {
        return "Watches the bus for --wait ms (heartbeats, boot-ups, PDOs), then reads 0x1008 "
               "and 0x1018 of every node seen. With --probe, asks those nodes directly instead; "
               "exit code 5 when one of them does not answer.";
    }

    void Define(CLI::App& app, cli::HelpFormatter&) override {
        cli::AddInteger(app, "--wait", waitMs_, 0, 600000, "MS",
                        "how long to watch the bus for nodes before listing them (default 1500)");
        cli::AddRepeatable(app, "--probe", probes_, "ID",
                           "ask this node directly (FindNode) instead of watching; repeatable")
            ->check(cli::Checked([](const std::string& text) { ParseNodeId(text); }));
    }

    int Run(const CommonOptions& common) override {
        std::vector<std::uint8_t> probes;
        for (const auto& text : probes_)
            probes.push_back(ParseNodeId(text));

        Session session(common);
        session.Load();
        session.Connect();
        TavikCanInterface& can = session.Can();

        std::vector<std::uint8_t> ids;
        int exitCode = kExitOk;
        if (!probes.empty()) {
            for (auto id : probes) {
                if (can.FindNode(id) == TAVIKCAN_FIND_NODE_FOUND) {
                    ids.push_back(id);
                } else {
                    cli::PrintWarning("tavikcan", "node " + std::to_string(id) + " did not answer");
                    exitCode = kExitNoAnswer;
                }
            }
        } else {
            // The node table fills from what the bus shows (heartbeats, boot-ups, PDOs).
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs_));
            ByteArray table = can.EnumerateNodes();
            for (std::size_t i = 1; table && i < table.size() && i <= 127; ++i) {
                if (table[i] == TAVIKCAN_NODE_DETECTED)
                    ids.push_back(static_cast<std::uint8_t>(i));
            }
        }

        Json list = Json::array();
        if (!common.json && ids.empty())
            std::cout << "no node seen\n";
        for (auto id : ids) {
            NodeReport r = Describe(can, id);
            if (common.json) {
                Json item;
                item["id"] = static_cast<int>(id);
                item["state"] = NodeStateName(r.state);
                item["stateCode"] = r.state;
                item["name"] = Utf8Text(r.name);
                if (r.identityRead) {
                    item["vendorId"] = r.identity[0];
                    item["productCode"] = r.identity[1];
                    item["revision"] = r.identity[2];
                    item["serial"] = r.identity[3];
                }
                if (!r.problem.empty())
                    item["error"] = r.problem;
                list.push_back(std::move(item));
            } else {
                std::cout << "node " << int{id} << ": " << NodeStateName(r.state);
                if (!r.name.empty())
                    std::cout << ", \"" << r.name << "\"";
                if (r.identityRead) {
                    std::cout << ", vendor 0x" << Hex(r.identity[0], 8) << ", product 0x"
                              << Hex(r.identity[1], 8) << ", revision 0x" << Hex(r.identity[2], 8)
                              << ", serial " << r.identity[3];
                }
                if (!r.problem.empty())
                    std::cout << " (" << r.problem << ")";
                std::cout << "\n";
            }
        }
        if (common.json) {
            Json result;
            result["nodes"] = std::move(list);
            PrintJson(result);
        }
        return exitCode;
    }

  private:
    std::int64_t waitMs_ = 1500;
    std::vector<std::string> probes_;
};

}  // namespace

std::unique_ptr<Command> MakeNodesCommand() {
    return std::make_unique<NodesCommand>();
}

}  // namespace tavikcan::tool
