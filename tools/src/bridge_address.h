// Bridge addresses as users type them and as the tool shows them.
#pragma once

#include <memory>
#include <string>

#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

namespace interop = Tavik::Metrology::Can::TavikCan::Interop;

// Checks that `text` is an IPv4 address ("192.168.1.20") or a host name ("localhost",
// "bridge-3.lab.example"), without resolving it. UsageError if it is neither.
void CheckBridgeAddress(const std::string& text);
// The bridge at `text`: an address with 4 IP bytes and no MAC. A host name is resolved
// once, here, to its first IPv4 address. UsageError if malformed; ToolError
// (kExitBridge) when the name has no IPv4 address.
std::shared_ptr<interop::TavikCanBridgeAddress> ResolveBridgeAddress(const std::string& text);
// "127.0.0.1" or "127.0.0.1 (MAC 00-1A-...)".
std::string DescribeBridge(const interop::TavikCanBridgeAddress& address);
std::string IpText(const interop::TavikCanBridgeAddress& address);
std::string MacText(const interop::TavikCanBridgeAddress& address);

}  // namespace tavikcan::tool
