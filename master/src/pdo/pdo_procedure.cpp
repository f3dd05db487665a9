/*
 * Carries out a planned PDO change over SDO and checks the result. ApplyPdoChange reads the
 * current COB-ID, has the steps planned from it and writes them in order until one fails.
 * ReadBackPdo reads the affected objects again, and ReadBackDifferences compares those values with
 * the writes that went through. SDO failures end up in the returned structures instead of being
 * thrown, so a partial result stays available.
 */
#include "tavikcan/master/pdo_procedure.h"

#include "tavikcan/eds/data_type.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/sdo_failure.h"
#include "tavikcan/open_driver/results.h"
#include "text/hex_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// Whether the node answered the write with an abort: then it did not apply it.
bool IsRefusal(const TavikCanInteropSdoException& error) {
    return error.Result() && error.Result()->ResultCode() == TAVIKCAN_RESULT_SDO_ABORTED;
}

}  // namespace

PdoOutcome ApplyPdoChange(TavikCanInterface& can, std::uint8_t node, const PdoChange& change) {
    PdoOutcome outcome;
    std::uint32_t current = 0;
    try {
        current = static_cast<std::uint32_t>(
            eds::DecodeUnsigned(ReadObject(can, node, change.pdo.CommunicationIndex(), 1, 8)));
    } catch (const TavikCanInteropSdoException& error) {
        // No step exists yet, so the failed read is described by hand in the form of one.
        outcome.failed.emplace();
        outcome.failed->what = "read the COB-ID";
        outcome.failed->index = change.pdo.CommunicationIndex();
        outcome.failed->subindex = 1;
        outcome.failure = SdoFailureText(error);
        outcome.failureKind = FailureOfSdo(error);
        outcome.leftInvalid = false;  // a read changes nothing
        return outcome;
    }
    // Kept so that the caller knows the COB-ID from before the first write.
    outcome.cobIdBefore = current;
    for (PdoStep& step : PlanPdoChange(change, current)) {
        try {
            WriteObject(can, node, step.index, step.subindex, step.bytes);
        } catch (const TavikCanInteropSdoException& error) {
            outcome.failure = SdoFailureText(error);
            outcome.failureKind = FailureOfSdo(error);
            // A node that refused the step did not apply it: once step a went through, the
            // PDO is invalid and nothing here validates it. Without its answer, the step
            // may have been applied or not: that leaves the state open only for step a and
            // a step f that would validate the PDO.
            const bool validates = step.letter == 'f' && (step.Value() & kCobIdInvalid) == 0;
            outcome.refused = IsRefusal(error);
            // A refused step a leaves the PDO as it was; a refusal of a later step comes after a
            // went through, so the PDO is still invalid.
            if (outcome.refused) {
                outcome.leftInvalid = step.letter != 'a';
            } else if (step.letter != 'a' && !validates) {
                outcome.leftInvalid = true;
            }
            // The move comes last because the lines above still read the step's letter and value.
            outcome.failed = std::move(step);
            return outcome;
        }
        // Holds only steps the node confirmed; the failed one is kept apart in `failed`.
        outcome.done.push_back(std::move(step));
    }
    return outcome;
}

// Stops at the first failing read and returns what it has by then, with the failure text naming
// the object.
PdoReadBack ReadBackPdo(TavikCanInterface& can, std::uint8_t node, const PdoChange& change) {
    const std::uint16_t communication = change.pdo.CommunicationIndex();
    const std::uint16_t mapping = change.pdo.MappingIndex();
    PdoReadBack back;
    auto read = [&](std::uint16_t index, std::uint8_t subindex) -> std::optional<std::uint64_t> {
        try {
            const std::uint64_t value =
                eds::DecodeUnsigned(ReadObject(can, node, index, subindex, 8));
            // Each successful read is also filed under index and subindex, which is where
            // ReadBackDifferences looks it up.
            back.values[{index, subindex}] = value;
            return value;
        } catch (const TavikCanInteropSdoException& error) {
            back.failure = ObjectName(index, subindex) + ": " + SdoFailureText(error);
            back.failureKind = FailureOfSdo(error);
            return std::nullopt;
        }
    };
    const auto cobId = read(communication, 1);
    if (!cobId) {
        return back;
    }
    back.cobId = static_cast<std::uint32_t>(*cobId);
    const auto count = read(mapping, 0);
    if (!count) {
        return back;
    }
    back.mappingCount = static_cast<std::uint8_t>(*count);
    // Reads as many entries as the node now reports, not as many as the change asked for.
    for (unsigned sub = 1; sub <= *back.mappingCount; ++sub) {
        const auto entry = read(mapping, static_cast<std::uint8_t>(sub));
        if (!entry) {
            return back;
        }
        back.mapping.push_back(PdoMappingEntry::Decode(static_cast<std::uint32_t>(*entry)));
    }
    // Only the communication subindexes that the change sets are read.
    for (const auto& [subindex, bytes] : change.communication) {
        if (!read(communication, subindex)) {
            return back;
        }
    }
    return back;
}

// Lists the confirmed writes whose object now reads differently. Objects that were not read back
// are left out, so an empty list does not prove that all of them match.
std::vector<PdoDifference> ReadBackDifferences(const PdoOutcome& outcome,
                                               const PdoReadBack& readBack) {
    // The last write of each object is what it should hold.
    std::map<std::pair<std::uint16_t, std::uint8_t>, const PdoStep*> last;
    for (const PdoStep& step : outcome.done) {
        // A later write replaces the earlier one: with 0 written first and 2 afterwards, reading 2
        // is no difference. The pointers stay valid because outcome.done is not changed here.
        last[{step.index, step.subindex}] = &step;
    }
    // A write without an answer may have taken effect, so an earlier confirmed value of the same
    // object is no longer a sure expectation and is not compared.
    std::optional<std::pair<std::uint16_t, std::uint8_t>> open;
    if (outcome.failed && !outcome.refused) {
        open = std::pair{outcome.failed->index, outcome.failed->subindex};
    }
    std::vector<PdoDifference> differences;
    for (const PdoStep& step : outcome.done) {
        const auto key = std::pair{step.index, step.subindex};
        const auto read = readBack.values.find(key);
        if (last[key] != &step || read == readBack.values.end() || key == open) {
            continue;
        }
        if (read->second != step.Value()) {
            differences.push_back({step, read->second});
        }
    }
    return differences;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
