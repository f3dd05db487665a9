/*
 * Reads the numbers of an EDS text into a magnitude with flags for sign, hex notation and
 * dependence on the node ID. ParseNumber trims the text and looks for "$NODEID": if it is there,
 * the node ID is added to the offset beside it, otherwise one leading sign is taken off. Either
 * way ParseLiteral converts the digits. ParseUnsignedNumber narrows the result to plain values up
 * to a limit. Unusable text gives an empty optional.
 */
#include "tavikcan/eds/number.h"

#include <charconv>
#include <limits>

#include "text.h"

namespace tavikcan::eds {

namespace {

constexpr std::string_view kNodeId = "$nodeid";

struct Literal {
    std::uint64_t value = 0;
    bool hexadecimal = false;
};

// An unsigned literal: 0x hex, leading-0 octal, or decimal, digits only.
std::optional<Literal> ParseLiteral(std::string_view text) {
    Literal literal;
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        literal.hexadecimal = true;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        // A lone "0" is too short for this branch and is read as decimal. "010" gives 8, and "08"
        // fails because 8 is no octal digit.
        base = 8;
        text.remove_prefix(1);
    }
    // Catches empty input and a bare "0x"; front() below needs at least one character.
    if (text.empty()) {
        return std::nullopt;
    }
    // from_chars takes no sign for unsigned types, but check anyway: "0x-1" is no number.
    if (text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), literal.value, base);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;  // a foreign digit, or more than 64 bits
    }
    return literal;
}

// Where "$NODEID" stands in `text`, in any case; npos if it does not.
std::size_t FindNodeId(std::string_view text) {
    // Written as a sum because text.size() - kNodeId.size() would wrap around for a shorter text.
    for (std::size_t at = 0; at + kNodeId.size() <= text.size(); ++at) {
        if (EqualsIgnoringCase(text.substr(at, kNodeId.size()), kNodeId)) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<Number> ParseNumber(std::string_view text, std::uint8_t node_id) {
    text = Trim(text);
    Number number;
    const std::size_t at = FindNodeId(text);
    if (at != std::string_view::npos) {
        // "$NODEID", "$NODEID+X" or "X+$NODEID", nothing else.
        std::string_view before = Trim(text.substr(0, at));
        std::string_view after = Trim(text.substr(at + kNodeId.size()));
        std::string_view offset;
        if (before.empty() && after.empty()) {
            offset = "0";
        } else if (before.empty() && after.front() == '+') {
            // "$NODEID+0x200" with node ID 5 gives 0x205. With nothing after the plus,
            // ParseLiteral refuses the empty offset.
            offset = Trim(after.substr(1));
        } else if (after.empty() && before.back() == '+') {
            before.remove_suffix(1);
            offset = Trim(before);
        } else {
            return std::nullopt;
        }
        const auto literal = ParseLiteral(offset);
        // The limit is lowered by node_id first, since the sum itself could wrap unnoticed.
        if (!literal || literal->value > std::numeric_limits<std::uint64_t>::max() - node_id) {
            return std::nullopt;
        }
        number.magnitude = literal->value + node_id;
        number.hexadecimal = literal->hexadecimal;
        number.node_relative = true;
        return number;
    }
    // Takes one sign only: "--5" leaves "-5", which ParseLiteral refuses.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        number.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto literal = ParseLiteral(text);
    if (!literal) {
        return std::nullopt;
    }
    number.magnitude = literal->value;
    number.hexadecimal = literal->hexadecimal;
    if (number.magnitude == 0) {
        number.negative = false;  // "-0" is 0
    }
    return number;
}

std::optional<std::uint64_t> ParseUnsignedNumber(std::string_view text, std::uint64_t max) {
    const auto number = ParseNumber(text);
    if (!number || number->negative || number->node_relative || number->magnitude > max) {
        return std::nullopt;
    }
    return number->magnitude;
}

}  // namespace tavikcan::eds
