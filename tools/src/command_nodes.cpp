// `tavikcan nodes`: the nodes on the bus with their state, device name and identity.
#include <iostream>
#include <thread>

#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "output.h"
#include "sdo_access.h"
#include "session.h"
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
        report.name = std::string(name.begin(), name.end());
        while (!report.name.empty() && report.name.back() == '\0')
            report.name.pop_back();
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
}  // namespace

int RunNodes(const ParsedArguments& args) {
    if (!args.positionals.empty())
        throw UsageError("nodes takes no arguments");
    CommonOptions common = ReadCommonOptions(args);
    std::int64_t waitMs = 1500;
    if (auto wait = args.Value("wait"))
        waitMs = ParseInteger(*wait, 0, 600000, "wait");
    std::vector<std::uint8_t> probes;
    for (const auto& text : args.Values("probe"))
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
                std::cerr << "tavikcan: node " << int{id} << " did not answer" << std::endl;
                exitCode = kExitNoAnswer;
            }
        }
    } else {
        // The node table fills from what the bus shows (heartbeats, boot-ups, PDOs).
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        ByteArray table = can.EnumerateNodes();
        for (std::size_t i = 1; table && i < table.size() && i <= 127; ++i) {
            if (table[i] == TAVIKCAN_NODE_DETECTED)
                ids.push_back(static_cast<std::uint8_t>(i));
        }
    }

    Json list = Json::Array{};
    if (!common.json && ids.empty())
        std::cout << "no node seen\n";
    for (auto id : ids) {
        NodeReport r = Describe(can, id);
        if (common.json) {
            Json item;
            item.Set("id", static_cast<int>(id));
            item.Set("state", NodeStateName(r.state));
            item.Set("stateCode", r.state);
            item.Set("name", r.name);
            if (r.identityRead) {
                item.Set("vendorId", r.identity[0]);
                item.Set("productCode", r.identity[1]);
                item.Set("revision", r.identity[2]);
                item.Set("serial", r.identity[3]);
            }
            if (!r.problem.empty())
                item.Set("error", r.problem);
            list.Push(std::move(item));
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
        result.Set("nodes", std::move(list));
        std::cout << result.Dump() << std::endl;
    }
    return exitCode;
}

}  // namespace tavikcan::tool
