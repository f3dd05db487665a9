/*
 * Turns the text of one discovery beacon into an address, a port, a bus name and an optional MAC.
 * ParseBeacon works front to back on views of its input: it checks the outer element, then reads
 * the head attributes, the URL and the Bus element. ForEachAttribute serves both tags and hands
 * each name and value to a lambda, which can refuse the beacon by returning false. A failure at
 * any step ends the parse with an empty result, so a half-filled Beacon never gets out.
 */
#include "protocol/beacon.h"

#include "protocol/blanks.h"
#include "settings.h"

namespace tavikcan::open_driver::protocol {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Attributes of one start tag body (`name="x" type="y"`); each value bounded and free
// of quotes and angle brackets. Returns false on any malformed attribute.
template <typename Visitor>
bool ForEachAttribute(std::string_view body, Visitor&& visit) {
    // Each round leaves pos just past a closing quote. A body that is empty or holds only blanks
    // succeeds without a single visit.
    std::size_t pos = 0;
    while (true) {
        while (pos < body.size() && IsBlank(body[pos])) {
            ++pos;
        }
        if (pos >= body.size()) {
            return true;
        }
        std::size_t nameStart = pos;
        while (pos < body.size() && body[pos] != '=' && !IsBlank(body[pos])) {
            char c = body[pos];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                return false;
            }
            ++pos;
        }
        std::string_view name = body.substr(nameStart, pos - nameStart);
        // The size is tested before body[pos + 1] is read. A blank on either side of the '=' is
        // refused here too.
        if (name.empty() || pos + 1 >= body.size() || body[pos] != '=' || body[pos + 1] != '"') {
            return false;
        }
        pos += 2;
        std::size_t valueEnd = body.find('"', pos);
        if (valueEnd == std::string_view::npos || valueEnd - pos > kMaxBeaconAttribute) {
            return false;
        }
        std::string_view value = body.substr(pos, valueEnd - pos);
        if (value.find_first_of("<>") != std::string_view::npos) {
            return false;
        }
        if (!visit(name, value)) {
            return false;
        }
        pos = valueEnd + 1;
    }
}

std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text) {
    // MM-MM-MM-MM-MM-MM (':' accepted too), hex either case.
    if (text.size() != 17) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 6> mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        // Byte i has its digits at i * 3 and i * 3 + 1 and its separator at i * 3 + 2. Byte 5
        // therefore uses positions 15 and 16, the last of the 17, and has no separator.
        int high = hex(text[i * 3]);
        int low = hex(text[i * 3 + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        if (i < 5 && text[i * 3 + 2] != '-' && text[i * 3 + 2] != ':') {
            return std::nullopt;
        }
        mac[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return mac;
}

// "can://A.B.C.D:PORT"
bool ParseUrl(std::string_view url, Beacon& beacon) {
    constexpr std::string_view kScheme = "can://";
    // The numbers are read as C strings: a NUL would end them early and let what follows
    // it through.
    if (url.size() > 64 || url.substr(0, kScheme.size()) != kScheme ||
        url.find('\0') != std::string_view::npos) {
        return false;
    }
    url.remove_prefix(kScheme.size());
    // The scheme and its colon are already gone, so the colon found here can only stand before the
    // port.
    std::size_t colon = url.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    auto address = ParseIpv4(std::string(url.substr(0, colon)));
    std::string portText(url.substr(colon + 1));
    auto port = ParseDecimal(portText.c_str(), 1, 65535);
    if (!address || !port) {
        return false;
    }
    // Nothing is written until both parts have parsed, so a refused URL leaves beacon as it was.
    beacon.address = *address;
    beacon.port = static_cast<std::uint16_t>(*port);
    return true;
}

}  // namespace

std::optional<Beacon> ParseBeacon(std::string_view text) {
    if (text.size() > kMaxBeaconSize) {
        return std::nullopt;
    }
    text = Trim(text);
    constexpr std::string_view kOpen = "<CANBeacon";
    constexpr std::string_view kClose = "</CANBeacon>";
    // A text shorter than the tag gives a shorter substr and fails the comparison. The length test
    // then keeps the two tags from overlapping and the subtraction after it from wrapping.
    if (text.substr(0, kOpen.size()) != kOpen || text.size() < kOpen.size() + kClose.size() ||
        text.substr(text.size() - kClose.size()) != kClose) {
        return std::nullopt;
    }
    // A '>' inside a quoted value would end the head early and leave that value without its
    // closing quote, which ForEachAttribute refuses.
    std::size_t headEnd = text.find('>');
    if (headEnd == std::string_view::npos || headEnd < kOpen.size() ||
        (headEnd > kOpen.size() && !IsBlank(text[kOpen.size()]))) {
        return std::nullopt;
    }
    Beacon beacon;
    bool attributesOk =
        ForEachAttribute(text.substr(kOpen.size(), headEnd - kOpen.size()),
                         [&](std::string_view name, std::string_view value) {
                             if (name == "mac") {
                                 // A mac that does not parse refuses the whole beacon, while a
                                 // missing one just leaves the field empty.
                                 beacon.mac = ParseMac(value);
                                 return beacon.mac.has_value();
                             }
                             if (name == "name") {
                                 beacon.name = std::string(value);
                             }
                             return true;  // type, description, ip: informative only
                         });
    // Once the attributes are accepted, headEnd cannot be the '>' of the closing tag, because the
    // '<' of that tag would have failed as an attribute name. The length computed below therefore
    // cannot wrap.
    if (!attributesOk) {
        return std::nullopt;
    }
    // Children: exactly <URL>..</URL> and <Bus name=".."/>, blanks between.
    std::string_view rest =
        Trim(text.substr(headEnd + 1, text.size() - kClose.size() - headEnd - 1));
    constexpr std::string_view kUrlOpen = "<URL>";
    constexpr std::string_view kUrlClose = "</URL>";
    if (rest.substr(0, kUrlOpen.size()) != kUrlOpen) {
        return std::nullopt;
    }
    std::size_t urlEnd = rest.find(kUrlClose);
    if (urlEnd == std::string_view::npos ||
        !ParseUrl(rest.substr(kUrlOpen.size(), urlEnd - kUrlOpen.size()), beacon)) {
        return std::nullopt;
    }
    rest = Trim(rest.substr(urlEnd + kUrlClose.size()));
    constexpr std::string_view kBusOpen = "<Bus";
    constexpr std::string_view kBusClose = "/>";
    // The extra 1 reserves a place for the blank after the tag name, so the index tested next
    // exists and is not part of the closing mark.
    if (rest.size() < kBusOpen.size() + kBusClose.size() + 1 ||
        rest.substr(0, kBusOpen.size()) != kBusOpen || !IsBlank(rest[kBusOpen.size()]) ||
        rest.substr(rest.size() - kBusClose.size()) != kBusClose) {
        return std::nullopt;
    }
    bool busOk = ForEachAttribute(
        rest.substr(kBusOpen.size(), rest.size() - kBusOpen.size() - kBusClose.size()),
        [&](std::string_view name, std::string_view value) {
            // Unlike the head, this element takes no other attribute. If the name is repeated, the
            // last one wins.
            if (name != "name") {
                return false;
            }
            beacon.bus = std::string(value);
            return true;
        });
    if (!busOk || !IsValidBusName(beacon.bus)) {
        return std::nullopt;
    }
    return beacon;
}

}  // namespace tavikcan::open_driver::protocol
