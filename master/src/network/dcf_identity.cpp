#include "network/dcf_identity.h"

#include "tavikcan/eds/number.h"
#include "tavikcan/master/hex_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master::network {

namespace {

std::optional<std::uint32_t> DcfValue(const eds::EdsFile& dcf, std::uint16_t index,
                                      std::uint8_t subindex, std::uint8_t nodeId,
                                      const Field& dcfField) {
    const eds::SubObject* entry = dcf.Find(index, subindex);
    const eds::ValueText* text = entry ? entry->Value() : nullptr;
    if (!text) {
        return std::nullopt;
    }
    const auto number = eds::ParseNumber(text->text, nodeId);
    if (!number || number->negative || number->magnitude > 0xFFFFFFFFu) {
        dcfField.Refuse(dcf.origin + " line " + std::to_string(text->line) + ": the value '" +
                        text->text + "' of 0x" + Hex(index, 4) + ":" + Hex(subindex, 2) +
                        " is no UNSIGNED32, so the identity to check is unknown");
    }
    if (number->magnitude == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number->magnitude);
}

}  // namespace

ExpectedIdentity IdentityFromDcf(const eds::EdsFile& dcf, std::uint8_t nodeId,
                                 const Field& dcfField) {
    ExpectedIdentity identity;
    identity.deviceType = DcfValue(dcf, 0x1000, 0, nodeId, dcfField);
    identity.vendorId = DcfValue(dcf, 0x1018, 1, nodeId, dcfField);
    identity.productCode = DcfValue(dcf, 0x1018, 2, nodeId, dcfField);
    identity.revision = DcfValue(dcf, 0x1018, 3, nodeId, dcfField);
    identity.serial = DcfValue(dcf, 0x1018, 4, nodeId, dcfField);
    return identity;
}

std::optional<std::uint32_t> IdentityValue(const Field& field) {
    const auto value = static_cast<std::uint32_t>(Unsigned(field, 0, 0xFFFFFFFFu));
    return value == 0 ? std::nullopt : std::optional<std::uint32_t>(value);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
