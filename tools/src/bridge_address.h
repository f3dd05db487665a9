// Bridge addresses as users type them and as the tool shows them.
#pragma once

#include <memory>
#include <string>

#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

namespace interop = Tavik::Metrology::Can::TavikCan::Interop;

// "192.168.1.20" -> an address with 4 IP bytes and no MAC. UsageError if malformed.
std::shared_ptr<interop::TavikCanBridgeAddress> ParseBridgeAddress(const std::string& text);
// "127.0.0.1" or "127.0.0.1 (MAC 00-1A-...)".
std::string DescribeBridge(const interop::TavikCanBridgeAddress& address);
std::string IpText(const interop::TavikCanBridgeAddress& address);
std::string MacText(const interop::TavikCanBridgeAddress& address);

}  // namespace tavikcan::tool
