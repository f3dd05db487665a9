// Identity texts of the command line: "5:vendor=0x1234,serial=7".

#include "tavikcan/sim/device_identity.h"

#include <cstdio>
#include <string_view>

#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

// Ties a key of the text form to the member it sets. Parsing, printing and the key list in error
// messages run over one table of these, so a new identity value needs just one more row.
struct Field {
    const char* key;
    std::optional<std::uint32_t> DeviceIdentity::*member;
};
// The order here is also the order in which ToString prints the values.
constexpr Field kFields[] = {
    {"device-type", &DeviceIdentity::device_type}, {"vendor", &DeviceIdentity::vendor_id},
    {"product", &DeviceIdentity::product_code},    {"revision", &DeviceIdentity::revision},
    {"serial", &DeviceIdentity::serial},
};

std::string Keys() {
    std::string keys;
    for (const Field& field : kFields) {
        keys += (keys.empty() ? "" : ", ") + std::string(field.key);
    }
    return keys;
}

// Decimal, or hexadecimal with 0x: a value counts, as every value in the programs does.
std::optional<std::uint64_t> Number(std::string_view text, std::uint64_t max) {
    // The length test leaves a bare "0x" to the decimal branch, where the x is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    // Twelve hexadecimal digits are 48 bits and twelve decimal digits stay below 10^12, so the
    // 64-bit sum cannot overflow. Leading zeros count towards the twelve.
    if (digits.empty() || digits.size() > 12) {
        return std::nullopt;  // beyond anything that fits; no overflow below
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        // Signs, spaces and, in decimal text, the letters a to f all end here.
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    }
    return value <= max ? std::optional(value) : std::nullopt;
}

}  // namespace

// Stops with an exception at the first bad item. Values the text does not name stay unset in the
// result.
DeviceIdentity ParseDeviceIdentity(const std::string& text) {
    if (text.empty()) {
        throw SimulatorError("identity: no values given (" + Keys() + ", as KEY=VALUE)");
    }
    DeviceIdentity identity;
    std::size_t start = 0;
    // The <= matters for a trailing comma: in "vendor=1," the start then equals the size, and one
    // more pass reports the empty item.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t equals = item.find('=');
        if (item.empty()) {
            throw SimulatorError("identity '" + text +
                                 "': an empty item (KEY=VALUE pairs separated by commas)");
        }
        // Without '=' the position is npos and the whole item becomes the key, so an unknown word
        // is reported as such before a missing value is.
        const std::string key = item.substr(0, equals);
        const Field* field = nullptr;
        for (const Field& candidate : kFields) {
            if (key == candidate.key) {
                field = &candidate;
            }
        }
        if (field == nullptr) {
            throw SimulatorError("identity '" + text + "': '" + key + "' is no identity value (" +
                                 Keys() + ")");
        }
        // Must come before the value is cut out: npos + 1 wraps to 0 and would make the whole item
        // the value.
        if (equals == std::string::npos) {
            throw SimulatorError("identity '" + text + "': " + key + " needs a value (" + key +
                                 "=0x1234)");
        }
        const std::string value = item.substr(equals + 1);
        const auto number = Number(value, 0xFFFFFFFF);
        if (!number) {
            throw SimulatorError("identity '" + text + "': " + key + " '" + value +
                                 "' is no 32-bit number (decimal, or hexadecimal with 0x)");
        }
        // Tests whether the member is set, not its value, so "serial=0,serial=0" is refused too.
        if (identity.*(field->member)) {
            throw SimulatorError("identity '" + text + "': " + key + " is given twice");
        }
        // Loses nothing, as Number was given 0xFFFFFFFF as its maximum.
        identity.*(field->member) = static_cast<std::uint32_t>(*number);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return identity;
}

// Writes text that ParseDeviceIdentity reads back: a serial of 7 becomes "serial=0x00000007".
// Unset values are left out, so an identity with none set gives an empty string, which the parser
// refuses.
std::string ToString(const DeviceIdentity& identity) {
    std::string text;
    for (const Field& field : kFields) {
        if (const auto& value = identity.*(field.member)) {
            // Needs 11 characters: "0x", eight digits and the terminating zero.
            char number[16];
            std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(*value));
            text += (text.empty() ? "" : ",") + std::string(field.key) + "=" + number;
        }
    }
    return text;
}

NodeIdentityText ParseNodeIdentityText(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        throw SimulatorError("identity '" + text +
                             "' is no N:KEY=VALUE[,KEY=VALUE...] (5:vendor=0x1234,serial=7)");
    }
    const std::string id = text.substr(0, colon);
    const auto node = Number(id, 0xFF);
    // The bound 0xFF above just keeps the number within a byte; the range of CANopen node ids, 1
    // to 127, is checked here. Hexadecimal works too, so "0x05:" names node 5.
    if (!node || *node < 1 || *node > 127) {
        throw SimulatorError("identity '" + text + "': node id '" + id +
                             "' is no number from 1 to 127");
    }
    NodeIdentityText parsed;
    parsed.node = static_cast<std::uint8_t>(*node);
    // Errors raised in this call quote the part after the colon, without the node id.
    parsed.identity = ParseDeviceIdentity(text.substr(colon + 1));
    return parsed;
}

}  // namespace tavikcan::sim
