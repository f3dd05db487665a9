#include "tavikcan/master/dcf_save.h"

#include <cstdio>

#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/number.h"
#include "tavikcan/eds/value.h"
#include "tavikcan/master/eds_model.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

// A fixed-size entry is read with room to spare: a node that answers with another size
// is told by the size it answered, not by an overrun.
constexpr std::int32_t kFixedSizeLimit = 64;

std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// "61 00 00", at most 16 bytes of it.
std::string Bytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%02X", bytes[i]);
        text += (i == 0 ? "" : " ") + std::string(byte);
    }
    return bytes.size() > 16 ? text + " ..." : text;
}

// The EDS's own text for the node's value where it is written with $NODEID and gives
// exactly that value for this node.
std::optional<std::string> NodeRelativeText(const eds::SubObject& entry,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::uint8_t node) {
    const eds::ValueText* value = entry.Value();
    if (value == nullptr || !eds::IsInteger(entry.data_type)) {
        return std::nullopt;
    }
    const auto number = eds::ParseNumber(value->text, node);
    if (!number || !number->node_relative) {
        return std::nullopt;
    }
    const auto encoded = eds::EncodeValue(entry.data_type, value->text, node);
    if (!encoded || *encoded != bytes) {
        return std::nullopt;
    }
    return value->text;
}

void StampFileInfo(eds::EdsFile& dcf, const DcfOrigin& origin) {
    eds::SectionText* info = dcf.FindSection("FileInfo");
    if (info == nullptr) {
        // First: the writer puts a leading [FileInfo] at the top of the file.
        dcf.other_sections.insert(dcf.other_sections.begin(), eds::SectionText{"FileInfo", {}, 0});
        info = &dcf.other_sections.front();
    }
    if (origin.fileName.empty()) {
        info->Remove("FileName");
    } else {
        info->Set("FileName", origin.fileName);
    }
    // A description that says when it was created is modified now; one that does not is
    // created now (by whom it says, if it does).
    if (info->Find("CreationDate") != nullptr) {
        info->Set("ModificationTime", DcfTimeText(origin.time));
        info->Set("ModificationDate", DcfDateText(origin.time));
        info->Set("ModifiedBy", origin.program);
    } else {
        info->Set("CreationTime", DcfTimeText(origin.time));
        info->Set("CreationDate", DcfDateText(origin.time));
        if (info->Find("CreatedBy") == nullptr) {
            info->Set("CreatedBy", origin.program);
        }
    }
}

void StampCommissioning(eds::EdsFile& dcf, const DcfOrigin& origin) {
    eds::DeviceCommissioning& commissioning =
        dcf.commissioning ? *dcf.commissioning : dcf.commissioning.emplace();
    commissioning.node_id = origin.node;
    commissioning.baud_rate = origin.baudRateKbit;
}

}  // namespace

std::string DcfTimeText(const DcfFileTime& time) {
    const int hour = time.hour % 12 == 0 ? 12 : time.hour % 12;
    return TwoDigits(hour) + ":" + TwoDigits(time.minute) + (time.hour < 12 ? "AM" : "PM");
}

std::string DcfDateText(const DcfFileTime& time) {
    return TwoDigits(time.month) + "-" + TwoDigits(time.day) + "-" + std::to_string(time.year);
}

DcfSavePlan PlanDcfSave(const eds::EdsFile& eds, const DcfSaveOptions& options) {
    DcfSavePlan plan;
    for (const auto& [index, object] : eds.objects) {
        for (const auto& [subindex, entry] : object.subs) {
            auto skip = [&](std::string reason) {
                plan.skipped.push_back(
                    {index, subindex, eds.DisplayName(entry), std::move(reason)});
            };
            if (entry.access == eds::AccessType::kWriteOnly) {
                skip("write-only");
            } else if (!eds::IsKnownType(entry.data_type)) {
                char type[16];
                std::snprintf(type, sizeof type, "%04X", entry.data_type);
                skip(std::string("DataType 0x") + type +
                     " is no basic data type: no DCF value says what it holds");
            } else if (entry.data_type == eds::data_type::kDomain && !options.domains) {
                skip("a domain (--domains reads them)");
            } else {
                plan.reads.push_back(
                    {index, subindex,
                     eds::IsVariableSize(entry.data_type) ? options.maxSize : kFixedSizeLimit});
            }
        }
    }
    return plan;
}

DcfSaveResult BuildDcf(const eds::EdsFile& eds, const DcfSavePlan& plan,
                       const std::vector<EntryRead>& reads, const DcfOrigin& origin) {
    DcfSaveResult result;
    result.dcf = eds;
    for (auto& [index, object] : result.dcf.objects) {
        for (auto& [subindex, entry] : object.subs) {
            entry.parameter_value.reset();
        }
    }
    for (std::size_t i = 0; i < plan.reads.size(); ++i) {
        const EntryToRead& read = plan.reads[i];
        const eds::SubObject* described = eds.Find(read.index, read.subindex);
        eds::SubObject* entry = nullptr;
        if (auto object = result.dcf.objects.find(read.index); object != result.dcf.objects.end()) {
            if (auto sub = object->second.subs.find(read.subindex);
                sub != object->second.subs.end()) {
                entry = &sub->second;
            }
        }
        if (described == nullptr || entry == nullptr) {
            continue;  // not of this EDS: not planned by PlanDcfSave
        }
        auto fail = [&](std::string reason) {
            result.failed.push_back(
                {read.index, read.subindex, eds.DisplayName(*described), std::move(reason)});
        };
        const EntryRead* outcome = i < reads.size() ? &reads[i] : nullptr;
        if (outcome == nullptr || outcome->outcome == EntryRead::Outcome::kNotTried) {
            fail("not tried: the node had stopped answering");
            continue;
        }
        if (!outcome->Read()) {
            fail(outcome->failure);
            continue;
        }
        if (auto text = NodeRelativeText(*described, outcome->bytes, origin.node)) {
            entry->parameter_value = eds::ValueText{*text, 0};
            ++result.saved;
            continue;
        }
        const eds::FormattedValue formatted = eds::FormatValue(entry->data_type, outcome->bytes);
        if (!formatted.text) {
            fail("its value (" +
                 (outcome->bytes.empty() ? std::string("empty") : Bytes(outcome->bytes)) +
                 ") cannot be written: " + formatted.refusal);
            continue;
        }
        entry->parameter_value = eds::ValueText{*formatted.text, 0};
        ++result.saved;
    }
    StampCommissioning(result.dcf, origin);
    StampFileInfo(result.dcf, origin);
    return result;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
