/*
 * Converts typed IPv4 text to the library's address object, and such objects back to display text,
 * where missing bytes give empty or shorter text instead of an error.
 */
#include "bridge_address.h"

#include <algorithm>

#include "arguments.h"
#include "output.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

std::shared_ptr<TavikCanBridgeAddress> ParseBridgeAddress(const std::string& text) {
    const auto ip = cli::ParseIpv4(text);
    if (!ip) {
        throw UsageError("bad bridge address '" + text +
                         "' (an IPv4 address like 192.168.1.20 expected)");
    }
    auto address = std::make_shared<TavikCanBridgeAddress>();
    address->IPAddress(ByteArray::CopyOf(std::span<const std::uint8_t>(ip->data(), ip->size())));
    return address;
}

std::string IpText(const TavikCanBridgeAddress& address) {
    const ByteArray& ip = address.IPAddress();
    std::string text;
    // Stops at four bytes, or earlier when the array is shorter: 10, 0, 0 gives "10.0.0".
    for (std::size_t i = 0; ip && i < ip.size() && i < 4; ++i) {
        if (i != 0)
            text += '.';
        text += std::to_string(ip[i]);
    }
    return text;
}

std::string MacText(const TavikCanBridgeAddress& address) {
    const ByteArray& mac = address.MacAddress();
    if (!mac) {
        return "";
    }
    // A MAC longer than six bytes is cut to six; a shorter one is shown as it is.
    return HexBytes(std::span<const std::uint8_t>(mac.data(), std::min<std::size_t>(mac.size(), 6)),
                    "-");
}

std::string DescribeBridge(const TavikCanBridgeAddress& address) {
    std::string mac = MacText(address);
    return IpText(address) + (mac.empty() ? "" : " (MAC " + mac + ")");
}

}  // namespace tavikcan::tool
