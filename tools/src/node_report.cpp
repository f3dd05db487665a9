/*
 * Collects what one CANopen node tells about itself into a NodeReport: its state, its name and the
 * numbers in 0x1000 and 0x1018. ReadNodeReport takes the state from the driver first, because it
 * decides whether the entries are asked for at all; Read then fetches them one by one. An entry
 * that fails leaves its field empty and adds the field's name and the reason to `unread`, so a
 * report may be partial.
 */
#include "node_report.h"

#include "errors.h"
#include "master_names.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// Fewer than four bytes are filled up with zeros, bytes past the fourth are ignored, and none at
// all give 0. Example: 92 01 02 00 gives 0x00020192.
std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        value |= std::uint32_t{bytes[i]} << (8 * i);
    return value;
}

// The bytes of one entry, or none with the reason in `unread`. Losing the bridge ends
// the listing; a node that fails alone does not.
std::optional<std::vector<std::uint8_t>> Read(TavikCanInterface& can, NodeReport& report,
                                              const char* field, std::uint16_t index,
                                              std::uint8_t subindex, std::int32_t limit) {
    try {
        return ReadObject(can, report.id, index, subindex, limit);
    } catch (const TavikCanInteropSdoException& e) {
        report.unread.emplace_back(field, SdoFailureText(e));
    } catch (const TavikCanInteropException& e) {
        // The exit code that fits the result tells a lost bridge from a failure of this entry
        // alone, so a change to that mapping also changes which errors end the report.
        if (ExitCodeForDriverResult(e.ErrorCode()) == kExitBridge)
            throw;
        const std::string text = DriverResultText(e.ErrorCode());
        report.unread.emplace_back(field, text.empty() ? e.Message() : text);
    }
    return std::nullopt;
}

}  // namespace

NodeReport ReadNodeReport(TavikCanInterface& can, std::uint8_t id) {
    NodeReport report;
    // Set before the first Read, which takes the node to ask from the report.
    report.id = id;
    report.state = can.GetNodeState(id);
    struct Number {
        const char* field;
        std::uint16_t index;
        std::uint8_t subindex;
        std::optional<std::uint32_t>& value;
    };
    // Each row refers to a field of `report`, so the reasons for a stopped node and the reading
    // loop share one list.
    Number numbers[] = {{"deviceType", 0x1000, 0, report.deviceType},
                        {"vendorId", 0x1018, 1, report.vendorId},
                        {"productCode", 0x1018, 2, report.productCode},
                        {"revision", 0x1018, 3, report.revision},
                        {"serial", 0x1018, 4, report.serial}};
    if (report.state == TAVIKCAN_NODE_STATE_STOPPED) {
        // Asking would only cost a time-out per field.
        const char* why = "the node is stopped and answers no SDO";
        report.unread.emplace_back("name", why);
        for (const auto& number : numbers)
            report.unread.emplace_back(number.field, why);
        return report;
    }
    if (auto name = Read(can, report, "name", 0x1008, 0, 256)) {
        std::size_t length = name->size();
        // Only zeros at the end are cut: 41 42 00 00 becomes "AB", while a zero between characters
        // stays. A name of nothing but zeros ends as an empty string that is present, unlike one
        // that could not be read.
        while (length > 0 && (*name)[length - 1] == 0)
            --length;
        report.name.emplace(name->begin(), name->begin() + static_cast<std::ptrdiff_t>(length));
    }
    for (auto& number : numbers) {
        if (auto bytes = Read(can, report, number.field, number.index, number.subindex, 8))
            number.value = LittleEndian(*bytes);
    }
    return report;
}

}  // namespace tavikcan::tool
