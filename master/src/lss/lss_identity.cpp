#include "tavikcan/master/lss_identity.h"

#include <cstdio>

namespace Tavik::Metrology::Can::TavikCan::Master {

const char* LssFieldName(LssField field) {
    switch (field) {
        case LssField::kVendorId:
            return "vendor id";
        case LssField::kProductCode:
            return "product code";
        case LssField::kRevisionNumber:
            return "revision number";
        case LssField::kSerialNumber:
            return "serial number";
    }
    return "unknown field";
}

std::uint32_t& LssIdentity::operator[](LssField field) {
    switch (field) {
        case LssField::kVendorId:
            return vendorId;
        case LssField::kProductCode:
            return productCode;
        case LssField::kRevisionNumber:
            return revisionNumber;
        case LssField::kSerialNumber:
            break;
    }
    return serialNumber;
}

std::uint32_t LssIdentity::operator[](LssField field) const {
    return const_cast<LssIdentity&>(*this)[field];
}

std::string LssIdentity::Text() const {
    char text[96];
    std::snprintf(text, sizeof text,
                  "vendor 0x%08X, product 0x%08X, revision 0x%08X, serial 0x%08X",
                  static_cast<unsigned>(vendorId), static_cast<unsigned>(productCode),
                  static_cast<unsigned>(revisionNumber), static_cast<unsigned>(serialNumber));
    return text;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
