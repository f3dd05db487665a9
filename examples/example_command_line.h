// What the example hosts take from their command line: numbers, and the bridge to connect
// to (BRIDGE_IP PORT). A copy of an example takes this header along.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "tavikcan/tavikcan.h"

namespace example {

// A whole number from `lowest` to `highest`: decimal or 0x hex with `base` 0, hex with
// 16, decimal with 10. Raises std::invalid_argument naming `what` for anything else.
inline unsigned long long Number(const char* text, int base, unsigned long long lowest,
                                 unsigned long long highest, const char* what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, base);
    if (end == text || *end != '\0' || std::strchr(text, '-') != nullptr || errno == ERANGE ||
        value < lowest || value > highest) {
        throw std::invalid_argument(std::string("'") + text + "' is no " + what + " (" +
                                    std::to_string(lowest) + " to " + std::to_string(highest) +
                                    ")");
    }
    return value;
}

inline void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// Connects `can`, its driver loaded, to the bridge at IP:PORT. The open driver takes the
// TCP port from its environment (drivers/open/README.md) when it connects, and ignores a
// value it cannot use, so the port is checked here.
inline void ConnectToBridge(Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
                            const std::string& ip, const std::string& port) {
    namespace interop = Tavik::Metrology::Can::TavikCan::Interop;
    unsigned a = 0, b = 0, c = 0, d = 0;
    char rest = 0;
    if (std::sscanf(ip.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255) {
        throw std::invalid_argument("'" + ip + "' is no IPv4 address");
    }
    SetEnvironment("TAVIKCAN_BRIDGE_PORT",
                   std::to_string(Number(port.c_str(), 10, 1, 65535, "TCP port")));
    auto address = std::make_shared<interop::TavikCanBridgeAddress>();
    address->IPAddress(
        interop::ByteArray{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                           static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)});
    can.Connect(address);
}

}  // namespace example
