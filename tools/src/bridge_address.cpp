#include "bridge_address.h"

#include <algorithm>

#include "arguments.h"
#include "errors.h"
#include "output.h"
#include "tavikcan/net/resolve.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// A host name as RFC 1123 allows it: labels of letters, digits and '-' (not at either
// end) separated by dots, at most 253 characters. An all-digit name ("300.1.2.3") is
// left to the IPv4 check, which refuses it.
bool IsHostName(const std::string& text) {
    if (text.empty() || text.size() > 253 ||
        text.find_first_not_of("0123456789.") == std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string label = text.substr(start, dot - start);
        if (dot == std::string::npos && label.empty() && start > 0) {
            return true;  // one trailing dot: the root, "localhost."
        }
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            label.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "0123456789-") != std::string::npos) {
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

}  // namespace

void CheckBridgeAddress(const std::string& text) {
    if (!cli::ParseIpv4(text) && !IsHostName(text)) {
        throw UsageError("bad bridge address '" + text +
                         "' (an IPv4 address like 192.168.1.20, or a host name, expected)");
    }
}

std::shared_ptr<TavikCanBridgeAddress> ResolveBridgeAddress(const std::string& text) {
    CheckBridgeAddress(text);
    std::string reason;
    const auto ip = net::ResolveIpv4(text, reason);
    if (!ip) {
        throw ToolError(kExitBridge, "cannot find the bridge '" + text + "': " + reason);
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
