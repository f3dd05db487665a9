/*
 * Turns the values of a DCF into an ordered list of actions, either a single write or the change
 * of a whole PDO. Each value is first checked for a reason to leave it out, then encoded for the
 * node, then placed. Entries of one PDO, from its communication and its mapping object alike, are
 * gathered into one action, because they have to be written together in a fixed procedure. Entries
 * left out are kept with their reason, and those whose value could not be encoded are marked as
 * bad. The identifier check works on the finished plan and returns pointers into it.
 */
#include "tavikcan/master/dcf_plan.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <span>
#include <string_view>

#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/value.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/pdo_parameters.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

// Why an entry with a value is not written; empty when it is.
std::string SkipReason(const eds::Object& object, const eds::SubObject& entry,
                       const eds::ValueText& value) {
    // The kind of the object counts before anything its entries say about access or type.
    if (object.object_type == eds::ObjectType::kDefType ||
        object.object_type == eds::ObjectType::kDefStruct ||
        object.object_type == eds::ObjectType::kNull) {
        return "a type definition, no data";
    }
    if (entry.access == eds::AccessType::kConst) {
        return "const";
    }
    if (entry.access == eds::AccessType::kReadOnly) {
        return "read-only";
    }
    // Only an empty text is left out; a domain with a text goes on to be encoded like other types.
    if (entry.data_type == eds::data_type::kDomain && value.text.empty()) {
        return "domain without a value";
    }
    // Writing these starts something (store, restore); a value in a file is no setting.
    if (entry.index == 0x1010 || entry.index == 0x1011) {
        return "store/restore command, not a setting";
    }
    return {};
}

// Communication parameters only, of receive PDOs and of transmit PDOs. The mapping objects at
// 0x1600 and 0x1A00 onwards are not among them.
bool IsPdoCommunication(std::uint16_t index) {
    return (index >= 0x1400 && index <= 0x15FF) || (index >= 0x1800 && index <= 0x19FF);
}

// Upper and lower case count the same, so "$NODEID+0x180" is found. The cast to unsigned char is
// needed because std::tolower is undefined for negative values, which a plain char may hold.
bool MentionsNodeId(const std::string& text) {
    static constexpr std::string_view kNodeId = "$nodeid";
    std::string lower;
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.find(kNodeId) != std::string::npos;
}

// At most the first 8 bytes, as many as the 64-bit result holds; a shorter value is taken whole.
std::uint64_t NumberOf(const std::vector<std::uint8_t>& bytes) {
    return eds::DecodeUnsigned(std::span(bytes).first(std::min<std::size_t>(bytes.size(), 8)));
}

}  // namespace

// The entries that hold a COB-ID of the node itself: of its emergency message, of its SDO servers
// in both directions, and of its PDOs.
bool IsOwnIdentifier(std::uint16_t index, std::uint8_t subindex) {
    if (index == 0x1014) {
        return subindex == 0;
    }
    if (index >= 0x1200 && index <= 0x127F) {
        return subindex == 1 || subindex == 2;
    }
    return IsPdoCommunication(index) && subindex == 1;
}

// Finds COB-IDs that would be the same on each node given this file. 0x181 written as a plain
// number is listed, "$NODEID+0x180" is not, though both encode to 0x181 for node 1. With bit 31
// set, as in 0x80000181, the COB-ID is not in use and is left out.
std::vector<const DcfValue*> FixedIdentifiers(const DcfPlan& plan) {
    std::vector<const DcfValue*> fixed;
    auto check = [&](const DcfValue& value) {
        if (IsOwnIdentifier(value.index, value.subindex) && !value.nodeRelative &&
            (NumberOf(value.bytes) & 0x80000000u) == 0) {
            fixed.push_back(&value);
        }
    };
    for (const DcfAction& action : plan.actions) {
        if (action.write) {
            check(*action.write);
        }
        // Empty for a plain write, so each value is checked once.
        for (const DcfValue& value : action.pdoValues) {
            check(value);
        }
    }
    return fixed;
}

DcfPlan PlanDcf(const eds::EdsFile& file, std::uint8_t node, bool defaults) {
    DcfPlan plan;
    std::map<std::uint16_t, std::size_t> pdoActions;  // communication index -> action
    for (const auto& [index, object] : file.objects) {
        for (const auto& [subindex, entry] : object.subs) {
            const std::optional<eds::ValueText>& value =
                defaults ? entry.default_value : entry.parameter_value;
            if (!value) {
                continue;
            }
            const std::string name = file.DisplayName(entry);
            // Comes before encoding, so a malformed value of a read-only or const entry is a plain
            // skip and not a bad one.
            if (std::string reason = SkipReason(object, entry, *value); !reason.empty()) {
                plan.skipped.push_back({index, subindex, name, std::move(reason), false});
                continue;
            }
            auto bytes = eds::EncodeValue(entry.data_type, value->text, node);
            if (!bytes) {
                const char* type = eds::DataTypeName(entry.data_type);
                plan.skipped.push_back({index, subindex, name,
                                        "value '" + value->text + "' (line " +
                                            std::to_string(value->line) + ") is no " +
                                            (*type != '\0' ? type : "value of its data type"),
                                        true});
                continue;
            }
            DcfValue write{index,
                           subindex,
                           name,
                           entry.data_type,
                           std::move(*bytes),
                           entry.access != eds::AccessType::kWriteOnly,
                           MentionsNodeId(value->text)};
            // Anything that belongs to no PDO becomes a write of its own, in the order of the
            // file.
            const auto pdo = PdoOfIndex(index);
            if (!pdo) {
                DcfAction action;
                action.write = std::move(write);
                plan.actions.push_back(std::move(action));
                continue;
            }
            // Subindex 0 of a mapping object is not skipped: it holds the number of mapped entries
            // and is used below.
            if (subindex == 0 && IsPdoCommunication(index)) {
                plan.skipped.push_back(
                    {index, subindex, name, "highest sub-index of a PDO, not a setting", false});
                continue;
            }
            // Communication and mapping entries meet under the same key: 0x1800 and 0x1A00 both
            // lead to the action of 0x1800. The action stands where the PDO's first entry was
            // found, and later ones join it there. The map holds positions and not pointers,
            // because plan.actions may move its elements as it grows.
            auto [at, added] = pdoActions.try_emplace(pdo->CommunicationIndex(), 0);
            if (added) {
                at->second = plan.actions.size();
                DcfAction action;
                action.pdo = PdoChange{};
                action.pdo->pdo = *pdo;
                // Without a COB-ID in the file the PDO ends as valid or invalid as it was.
                action.pdo->keepCobIdAsIs = true;
                plan.actions.push_back(std::move(action));
            }
            // Taken after the push_back above, which could have made an earlier reference invalid.
            DcfAction& action = plan.actions[at->second];
            PdoChange& change = *action.pdo;
            const std::uint64_t number = NumberOf(write.bytes);
            if (IsPdoCommunication(index)) {
                if (subindex == 1) {
                    // As the file has it: bit 31 set leaves the PDO unused on purpose.
                    change.cobId = static_cast<std::uint32_t>(number);
                    change.keepCobIdAsIs = true;
                } else {
                    // Copied, since `write` is still needed whole for `pdoValues` at the end of
                    // this turn.
                    change.communication[subindex] = write.bytes;
                }
            } else {
                // The count alone creates the mapping too: a file with just subindex 0 = 0 gives
                // an empty mapping with count 0, which differs from no mapping at all.
                if (!change.mapping) {
                    change.mapping.emplace();
                }
                if (subindex == 0) {
                    change.mappingCount = static_cast<std::uint8_t>(number);
                } else {
                    (*change.mapping)[subindex] = static_cast<std::uint32_t>(number);
                }
            }
            // Kept beside the change so that the applier can count the PDO's entries and read each
            // one back.
            action.pdoValues.push_back(std::move(write));
        }
    }
    // A mapping the file gives without its count maps the entries up to the last one
    // that is not 0.
    for (DcfAction& action : plan.actions) {
        // Done after all objects are through, because the count may come from the file at any
        // point before. A count the file gives is left as it is.
        if (action.pdo && action.pdo->mapping && !action.pdo->mappingCount) {
            std::uint8_t count = 0;
            for (const auto& [subindex, entry] : *action.pdo->mapping) {
                // A 0 in the middle does not end the count: with subindexes 1 and 3 set and 2
                // being 0, the count is 3. If all are 0 it stays 0.
                if (entry != 0) {
                    count = subindex;
                }
            }
            action.pdo->mappingCount = count;
        }
    }
    return plan;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
