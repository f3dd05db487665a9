// A host commissioning one node with the master library (TavikCan::master), on a
// TavikCanInterface of its own, the way the tavikcan tool does it:
//   1. reads the node's identity by the names its EDS gives the entries,
//   2. maps TPDO1 (the CiA 301 procedure: invalidate, clear, map, count, validate) with
//      objects named in the EDS, and reads the mapping back,
//   3. applies a DCF (its entries written in the file's order, its PDOs through the same
//      procedure, then read back).
//
//   tavikcan-master-commissioning BRIDGE_IP PORT NODE EDS DCF
//
// Exit code 0 when all three went through; 1 with the reason on stderr otherwise, 2 for a
// bad command line.
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "example_command_line.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/dcf_applier.h"
#include "tavikcan/master/dcf_plan.h"
#include "tavikcan/master/eds_names.h"
#include "tavikcan/master/pdo_objects.h"
#include "tavikcan/master/pdo_procedure.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/typed_value.h"
#include "tavikcan/tavikcan.h"

namespace interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace master = Tavik::Metrology::Can::TavikCan::Master;

namespace {

// 1. An entry read by its EDS name, shown by the data type the EDS gives it.
void ShowByName(interop::TavikCanInterface& can, std::uint8_t node, const master::EdsNames& eds,
                const std::string& name) {
    const auto entry = eds.FindByName(name);
    if (!entry) {
        throw std::runtime_error("the EDS has no entry '" + name + "'");
    }
    const auto bytes = master::ReadObject(can, node, entry->index, entry->subindex);
    std::cout << name << " = "
              << master::DecodeValue(master::ValueTypeFromDataType(entry->dataType), bytes).text
              << "\n";
}

// 2. TPDO1 mapped with objects the EDS names; refused before the node is touched when the
// EDS says they cannot be mapped together.
bool MapTpdo1(interop::TavikCanInterface& can, std::uint8_t node, const master::EdsNames& eds) {
    const std::optional<master::EdsNames> names(eds);
    std::vector<master::MappedObject> objects = {
        master::ParseMappedObject("Read input 8-bit.Read input 1h to 8h", names),
        master::ParseMappedObject("6401:02", names),
    };
    const master::PdoNumber tpdo1{master::PdoKind::kTransmit, 1};
    if (const std::string refusal = master::MappingRefusal(objects, tpdo1.kind); !refusal.empty()) {
        throw std::runtime_error(refusal);
    }
    master::PdoChange change;
    change.pdo = tpdo1;
    change.mapping.emplace();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const master::PdoMappingEntry entry{objects[i].index, objects[i].subindex,
                                            static_cast<std::uint8_t>(objects[i].bits.value_or(0))};
        (*change.mapping)[static_cast<std::uint8_t>(i + 1)] = entry.Encode();
    }
    const master::PdoOutcome outcome = master::ApplyPdoChange(can, node, change);
    for (const master::PdoStep& step : outcome.done) {
        std::cout << "  step " << step.letter << " "
                  << master::ObjectName(step.index, step.subindex) << "  " << step.what << "\n";
    }
    if (outcome.failed) {
        std::cerr << "TPDO1: step " << outcome.failed->letter << " failed: " << outcome.failure
                  << "\n";
        return false;
    }
    const master::PdoReadBack back = master::ReadBackPdo(can, node, change);
    const auto differences = master::ReadBackDifferences(outcome, back);
    std::cout << "TPDO1 maps " << static_cast<int>(back.mappingCount.value_or(0))
              << " objects, read back " << (differences.empty() ? "as written" : "DIFFERENT")
              << "\n";
    return back.failure.empty() && differences.empty();
}

// 3. A DCF applied, each action shown as it is done.
bool ApplyDcf(interop::TavikCanInterface& can, std::uint8_t node, const std::string& path) {
    const master::eds::EdsFile dcf = master::eds::ReadEdsFile(path);
    const master::DcfPlan plan = master::PlanDcf(dcf, node, false);
    const master::DcfApplier applier(&can, node);
    const master::DcfApplyReport report =
        applier.Apply(plan, [](const master::DcfActionResult& result) {
            if (result.kind == master::DcfActionResult::Kind::kWrite) {
                std::cout << "  " << (result.written ? "wrote " : "FAILED ")
                          << master::ObjectName(result.value->index, result.value->subindex)
                          << (result.written ? "" : ": " + result.failure) << "\n";
            } else if (result.kind == master::DcfActionResult::Kind::kPdo) {
                std::cout << "  " << (result.written ? "mapped " : "FAILED ")
                          << result.action->pdo->pdo.Name() << "\n";
            }
        });
    std::cout << "DCF: written " << report.written << ", skipped " << report.skipped << ", failed "
              << report.failed << ", differing " << report.differences.size() << "\n";
    return report.Succeeded();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: tavikcan-master-commissioning BRIDGE_IP PORT NODE EDS DCF\n";
        return 2;
    }
    interop::TavikCanInterface can;
    try {
        const auto node =
            static_cast<std::uint8_t>(example::Number(argv[3], 10, 1, 127, "node id"));
        const master::EdsNames eds = master::EdsNames::Load(argv[4]);
        can.Load();  // the open driver, by its default name
        example::ConnectToBridge(can, argv[1], argv[2]);
        ShowByName(can, node, eds, "Identity object.Vendor-ID");
        ShowByName(can, node, eds, "Identity object.Product code");
        ShowByName(can, node, eds, "Manufacturer device name");
        const bool mapped = MapTpdo1(can, node, eds);
        const bool applied = ApplyDcf(can, node, argv[5]);
        can.Disconnect();
        can.Dispose();
        return mapped && applied ? 0 : 1;
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavikcan-master-commissioning: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "tavikcan-master-commissioning: " << e.what() << "\n";
        return 1;
    }
}
