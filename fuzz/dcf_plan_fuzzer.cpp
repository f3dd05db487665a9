// What `tavikcan dcf apply` derives from a DCF (tools/src/dcf_plan.*): the entries it
// writes, in which order, the PDOs it sets through their procedure (pdo_procedure.h), and
// what it skips. The first byte picks the node (1..127) and, with its top bit, DefaultValue
// instead of ParameterValue; the rest is the file's text.
//
// Checked: every entry with a value is planned exactly once (written, or skipped with a
// reason); plain entries come in index order and never lie among the PDO objects; each
// PDO's entries belong to it, and its steps invalidate first, turn the mapping off before
// its entries, write the entries in subindex order, set the count after them and end with
// the COB-ID, which no other step writes; an integer written with $NODEID differs between
// two nodes by the difference of their ids, any other value not at all; the fixed
// identifiers that refuse a file of another node are exactly the node's own COB-IDs in use
// that the file gives without $NODEID.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/dcf_plan.h"

namespace {

using namespace tavikcan;
using namespace Tavik::Metrology::Can::TavikCan::Master;
using Key = std::pair<std::uint16_t, std::uint8_t>;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

Key KeyOf(const DcfValue& value) {
    return {value.index, value.subindex};
}

std::uint64_t Number(const std::vector<std::uint8_t>& bytes) {
    return eds::DecodeUnsigned(std::span(bytes).first(std::min<std::size_t>(bytes.size(), 8)));
}

// Every value of the plan by its entry.
std::map<Key, const DcfValue*> Values(const DcfPlan& plan) {
    std::map<Key, const DcfValue*> values;
    for (const DcfAction& action : plan.actions) {
        if (action.write) {
            Check(values.emplace(KeyOf(*action.write), &*action.write).second);
        }
        for (const DcfValue& value : action.pdoValues) {
            Check(values.emplace(KeyOf(value), &value).second);
        }
    }
    return values;
}

void CheckSteps(const PdoChange& change, std::optional<std::uint32_t> current) {
    const std::vector<PdoStep> steps = PlanPdoChange(change, current);
    const std::uint16_t communication = change.pdo.CommunicationIndex();
    const std::uint16_t mapping = change.pdo.MappingIndex();
    Check(steps.size() >= 2);
    const PdoStep& first = steps.front();
    const PdoStep& last = steps.back();
    Check(first.letter == 'a' && first.index == communication && first.subindex == 1);
    Check((first.Value() & 0x80000000u) != 0);
    Check(last.letter == 'f' && last.index == communication && last.subindex == 1);
    if (change.cobId) {
        Check(last.Value() == *change.cobId);  // a DCF's COB-ID goes in as the file gives it
    } else if (current) {
        Check(last.Value() == *current);
    }
    int previousSubindex = -1;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const PdoStep& step = steps[i];
        Check(step.letter >= steps[i - 1].letter);
        Check(i + 1 == steps.size() || !(step.index == communication && step.subindex == 1));
        switch (step.letter) {
            case 'b':
                Check(i == 1 && step.index == mapping && step.subindex == 0 && step.Value() == 0);
                break;
            case 'c':
                Check(steps[1].letter == 'b' && step.index == mapping && step.subindex != 0);
                Check(step.subindex > previousSubindex);
                previousSubindex = step.subindex;
                break;
            case 'd':
                Check(step.index == mapping && step.subindex == 0 && change.mappingCount &&
                      step.Value() == *change.mappingCount);
                break;
            case 'e':
                Check(step.index == communication && step.subindex >= 2);
                break;
            default:
                Check(step.letter == 'f' && i + 1 == steps.size());
        }
    }
    const bool mapped = change.mapping.has_value();
    Check(mapped == std::any_of(steps.begin(), steps.end(),
                                [](const PdoStep& s) { return s.letter == 'd'; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t node = static_cast<std::uint8_t>(1 + (data[0] & 0x7F) % 127);
    const std::uint8_t other = static_cast<std::uint8_t>(node % 127 + 1);
    const bool defaults = (data[0] & 0x80) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    eds::EdsFile file;
    try {
        file = eds::ParseEdsText(text, "'fuzz input'");
    } catch (const eds::EdsError&) {
        return 0;
    }
    const DcfPlan plan = PlanDcf(file, node, defaults);

    // Every entry with a value once: written or skipped.
    const std::map<Key, const DcfValue*> values = Values(plan);
    std::set<Key> skipped;
    for (const DcfSkip& skip : plan.skipped) {
        Check(!skip.reason.empty());
        Check(skipped.insert({skip.index, skip.subindex}).second);
        Check(values.count({skip.index, skip.subindex}) == 0);
    }
    std::size_t given = 0;
    for (const auto& [index, object] : file.objects) {
        for (const auto& [subindex, entry] : object.subs) {
            if (defaults ? entry.default_value : entry.parameter_value) {
                ++given;
                Check(values.count({index, subindex}) + skipped.count({index, subindex}) == 1);
            }
        }
    }
    Check(given == values.size() + skipped.size());

    // In index order: each action where its first entry is (a PDO's entries gathered
    // there), a plain entry after everything before it and never among the PDO objects, a
    // PDO's entries its own and in order.
    std::optional<Key> previousFirst;
    std::optional<Key> highest;
    for (const DcfAction& action : plan.actions) {
        Check(action.write.has_value() != action.pdo.has_value());
        if (action.write) {
            Check(!PdoOfIndex(action.write->index));
            Check(!highest || KeyOf(*action.write) > *highest);
            previousFirst = highest = KeyOf(*action.write);
            continue;
        }
        Check(!action.pdoValues.empty());
        Check(!previousFirst || KeyOf(action.pdoValues.front()) > *previousFirst);
        previousFirst = KeyOf(action.pdoValues.front());
        for (std::size_t i = 0; i < action.pdoValues.size(); ++i) {
            const DcfValue& value = action.pdoValues[i];
            const auto pdo = PdoOfIndex(value.index);
            Check(pdo && pdo->kind == action.pdo->pdo.kind &&
                  pdo->number == action.pdo->pdo.number);
            Check(i == 0 || KeyOf(value) > KeyOf(action.pdoValues[i - 1]));
        }
        highest = std::max(highest.value_or(Key{}), KeyOf(action.pdoValues.back()));
        Check(action.pdo->keepCobIdAsIs);
        for (const std::optional<std::uint32_t> current :
             {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(0x180u + node),
              std::optional<std::uint32_t>(0x80000180u + node)}) {
            CheckSteps(*action.pdo, current);
        }
    }

    // $NODEID is this node's id: another node's plan differs by the ids' difference.
    const DcfPlan otherPlan = PlanDcf(file, other, defaults);
    const std::map<Key, const DcfValue*> otherValues = Values(otherPlan);
    for (const auto& [key, value] : values) {
        const auto found = otherValues.find(key);
        if (found == otherValues.end()) {
            continue;  // a value that fits one node's type and not the other's
        }
        const DcfValue& otherValue = *found->second;
        Check(value->nodeRelative == otherValue.nodeRelative);
        if (!value->nodeRelative) {
            Check(value->bytes == otherValue.bytes);
        } else if (eds::IsInteger(value->dataType) && value->bytes.size() <= 8 &&
                   value->bytes.size() == otherValue.bytes.size()) {
            const unsigned bits = static_cast<unsigned>(8 * value->bytes.size());
            const std::uint64_t mask =
                bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
            Check(((Number(value->bytes) - Number(otherValue.bytes)) & mask) ==
                  (static_cast<std::uint64_t>(node - other) & mask));
        }
    }

    // The fixed identifiers: the node's own COB-IDs in use, given as numbers.
    const std::vector<const DcfValue*> fixed = FixedIdentifiers(plan);
    std::size_t expected = 0;
    for (const auto& [key, value] : values) {
        const bool isFixed = IsOwnIdentifier(value->index, value->subindex) &&
                             !value->nodeRelative && (Number(value->bytes) & 0x80000000u) == 0;
        expected += isFixed ? 1 : 0;
        Check(isFixed == (std::find(fixed.begin(), fixed.end(), value) != fixed.end()));
    }
    Check(fixed.size() == expected);
    return 0;
}
