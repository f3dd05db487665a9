/*
 * Turns the text of identifier filters and service lists into filter values, and decides which bus
 * frames pass them. A frame is first folded into one 32-bit word of identifier and flags, and each
 * identifier filter compares that word under its mask. A frame selection asks for the node first,
 * then the service, then the identifier filters, and the first refusal ends the check. Both
 * parsers append to the caller's container as they read, so items taken before a failing one stay
 * in it.
 */
#include "tavikcan/master/bus_filter.h"

#include <algorithm>

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Up to 8 hex digits, with or without 0x; the digits' count in `digits`.
std::optional<std::uint32_t> ParseHexWord(std::string_view text, std::size_t& digits) {
    // The size check leaves a bare "0x" unstripped, so its 'x' then fails as a digit instead of
    // giving an empty number.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // Eight digits fill the 32 bits exactly, so the shifts below cannot lose any.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    // Counted after the prefix is gone and with leading zeros: "0x00000185" gives 8, "185" gives
    // 3.
    digits = text.size();
    return value;
}

}  // namespace

bool IdFilter::Passes(std::uint32_t value) const {
    // Both sides are masked, so id bits outside the mask have no effect; a mask of 0 matches every
    // frame, or none with `inverse`.
    const bool equal = (value & mask) == (id & mask);
    return inverse ? !equal : equal;
}

std::uint32_t FilterValue(const BusFrame& frame) {
    return frame.id | (frame.extended ? kFilterExtendedFlag : 0u) |
           (frame.remote ? kFilterRemoteFlag : 0u);
}

bool IdFilters::Passes(const BusFrame& frame) const {
    // any_of over an empty list would be false and block all frames.
    if (filters.empty())
        return true;
    const std::uint32_t value = FilterValue(frame);
    const auto passes = [value](const IdFilter& filter) { return filter.Passes(value); };
    return joined ? std::all_of(filters.begin(), filters.end(), passes)
                  : std::any_of(filters.begin(), filters.end(), passes);
}

bool ParseIdFilters(std::string_view text, IdFilters& filters, std::string& error) {
    std::size_t parsed = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = Trimmed(text.substr(0, comma));
        if (item == "j" || item == "J") {
            filters.joined = true;
        } else if (!item.empty() && item.front() == '#') {
            error = "'" + std::string(item) +
                    "': error frame filters (#MASK) are not taken; the bus errors that the "
                    "bridge reports are always shown";
            return false;
        } else {
            const std::size_t separator = item.find_first_of(":~");
            std::size_t idDigits = 0;
            std::size_t maskDigits = 0;
            const auto id = separator == std::string_view::npos
                                ? std::nullopt
                                : ParseHexWord(item.substr(0, separator), idDigits);
            const auto mask = separator == std::string_view::npos
                                  ? std::nullopt
                                  : ParseHexWord(item.substr(separator + 1), maskDigits);
            if (!id || !mask) {
                error = "'" + std::string(item) +
                        "' is no filter: ID:MASK or ID~MASK in hexadecimal (185:7FF), "
                        "comma-separated";
                return false;
            }
            IdFilter filter;
            // Eight digits written out mark an extended identifier, so 00000185 and 185 differ in
            // this flag; the flag takes part in the comparison only where the mask has its bit.
            filter.id = *id | (idDigits == 8 ? kFilterExtendedFlag : 0u);
            filter.mask = *mask;
            // A separator exists here, since without one `id` and `mask` stay empty.
            filter.inverse = item[separator] == '~';
            filters.filters.push_back(filter);
            ++parsed;
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    // "j" alone is accepted: it sets how filters join without adding one.
    if (parsed == 0 && !filters.joined) {
        error = "no filter given: ID:MASK or ID~MASK in hexadecimal (185:7FF)";
        return false;
    }
    return true;
}

bool FrameSelection::Passes(const BusFrame& frame, Service service,
                            std::optional<std::uint8_t> frameNode) const {
    // A frame with no node compares unequal to a set node and is refused.
    if (node && frameNode != node)
        return false;
    if (!services.empty() && std::find(services.begin(), services.end(), service) == services.end())
        return false;
    return ids.Passes(frame);
}

bool ParseServices(std::string_view text, std::vector<Service>& services, std::string& error) {
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view name = Trimmed(text.substr(0, comma));
        const std::optional<Service> service = ParseServiceName(name);
        if (!service) {
            error = "'" + std::string(name) +
                    "' is no service: nmt, sync, time, emcy, pdo, sdo, hb, lss or other";
            return false;
        }
        if (std::find(services.begin(), services.end(), *service) == services.end())
            services.push_back(*service);
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
