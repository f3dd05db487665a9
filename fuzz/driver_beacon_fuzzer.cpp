// The open driver's parser of discovery beacons, fed a UDP datagram's bytes.
//
// Checked: what it accepts is a usable bridge (a valid bus name, a port) behind a URL of
// digits, dots and a colon only, and a beacon the simulator writes for the same bridge
// parses to the same address, port, bus and MAC.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "beacon/beacon.h"
#include "protocol/beacon.h"
#include "settings.h"

namespace {

namespace sim = tavikcan::sim;
using namespace tavikcan::open_driver;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string DottedQuad(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto beacon =
        protocol::ParseBeacon(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!beacon) {
        return 0;
    }
    Check(size <= protocol::kMaxBeaconSize);
    Check(beacon->port != 0 && IsValidBusName(beacon->bus));
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t url = text.find("<URL>can://");
    const std::size_t url_end = text.find("</URL>", url);
    Check(url != std::string_view::npos && url_end != std::string_view::npos);
    for (char c : text.substr(url + 11, url_end - url - 11)) {
        Check((c >= '0' && c <= '9') || c == '.' || c == ':');
    }

    sim::BeaconContent content;
    content.name = "fuzz";
    content.listen_host = DottedQuad(beacon->address);
    content.port = beacon->port;
    content.bus_name = beacon->bus;
    content.mac = beacon->mac.value_or(std::array<std::uint8_t, 6>{});
    const auto again = protocol::ParseBeacon(sim::BuildBeacon(content));
    Check(again.has_value());
    Check(again->address == beacon->address && again->port == beacon->port &&
          again->bus == beacon->bus && again->mac == content.mac);
    return 0;
}
