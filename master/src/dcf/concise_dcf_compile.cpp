// CompileConciseDcf (concise_dcf.h): the DCF's plan, as `dcf apply` makes it, turned into
// the SDO writes it stands for.
#include <string>

#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/value.h"
#include "tavikcan/master/concise_dcf.h"
#include "tavikcan/master/pdo_procedure.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

// The COB-ID the node holds before the PDO procedure starts, as far as the DCF tells it:
// the DefaultValue (what a reset of communication gives it), else the ParameterValue.
std::uint32_t CobIdBefore(const eds::EdsFile& dcf, const PdoChange& change, std::uint8_t node) {
    const std::uint16_t index = change.pdo.CommunicationIndex();
    const std::string where = ObjectName(index, 1);
    const eds::SubObject* entry = dcf.Find(index, 1);
    const eds::ValueText* value = nullptr;
    if (entry != nullptr) {
        // The DefaultValue wins when both are given, also when the plan is made from the
        // ParameterValues.
        value = entry->default_value     ? &*entry->default_value
                : entry->parameter_value ? &*entry->parameter_value
                                         : nullptr;
    }
    if (value == nullptr) {
        throw MasterError(Failure::kBadFile,
                          dcf.origin + " sets " + change.pdo.Name() + " but gives no COB-ID (" +
                              where +
                              " has neither DefaultValue nor ParameterValue): a concise DCF "
                              "must invalidate the PDO with it before its parameters change");
    }
    const auto bytes = eds::EncodeValue(entry->data_type, value->text, node);
    // More than 8 bytes would not fit the unsigned number decoded below, and no bytes at all hold
    // no COB-ID. The text is encoded for `node`, so an expression with the node-ID gives the
    // COB-ID of this very node.
    if (!bytes || bytes->empty() || bytes->size() > 8) {
        throw MasterError(Failure::kBadValue, dcf.origin + " line " + std::to_string(value->line) +
                                                  ": the COB-ID '" + value->text + "' of " + where +
                                                  " is no number");
    }
    return static_cast<std::uint32_t>(eds::DecodeUnsigned(*bytes));
}

}  // namespace

// Works without a node: the plan is flattened into single writes in the order of its actions, and
// a PDO action becomes the several writes of its procedure. Nothing can be read back on the way,
// so what the procedure needs to know of the node comes from the DCF itself.
std::vector<ConciseDcfEntry> CompileConciseDcf(const eds::EdsFile& dcf, std::uint8_t node,
                                               bool defaults, std::vector<DcfSkip>* leftOut) {
    const DcfPlan plan = PlanDcf(dcf, node, defaults);
    // One value that cannot be encoded refuses the whole DCF, because a list without it would
    // silently lack a setting. Entries skipped for other reasons do not stop the compilation.
    for (const DcfSkip& skip : plan.skipped) {
        if (skip.bad) {
            throw MasterError(
                Failure::kBadValue,
                dcf.origin + " " + ObjectName(skip.index, skip.subindex) + ": " + skip.reason);
        }
    }
    std::vector<ConciseDcfEntry> entries;
    for (const DcfAction& action : plan.actions) {
        // PlanDcf fills either `write` or `pdo` in an action, so `pdo` is set wherever `write` is
        // not.
        if (action.write) {
            entries.push_back({action.write->index, action.write->subindex, action.write->bytes});
            continue;
        }
        const PdoChange& change = *action.pdo;
        // The order of the steps must be kept: the PDO is invalidated with its earlier COB-ID
        // before its parameters change. The same index and subindex may therefore occur more than
        // once in the result.
        for (PdoStep& step : PlanPdoChange(change, CobIdBefore(dcf, change, node))) {
            entries.push_back({step.index, step.subindex, std::move(step.bytes)});
        }
    }
    // Filled at the end only, so it is untouched when the compilation throws.
    if (leftOut != nullptr) {
        *leftOut = plan.skipped;
    }
    return entries;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
