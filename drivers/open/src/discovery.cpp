/*
 * Collects the beacons that bridges send over UDP until the configured window has passed. Each
 * datagram goes through a size check, the parser and a duplicate check before it joins the result.
 * A failing socket ends the listening early, and what was heard until then is still returned.
 */
#include "discovery.h"

#include <chrono>
#include <string>
#include <string_view>

#include "tavikcan/net/udp.h"

namespace tavikcan::open_driver {

std::optional<std::vector<protocol::Beacon>> ListenForBeacons(const DiscoverySettings& settings) {
    std::string error;
    net::Socket receiver =
        net::TryOpenUdpReceiver(net::Ipv4FromHostOrder(settings.bindAddress), settings.port, error);
    if (!receiver.Valid()) {
        return std::nullopt;
    }
    std::vector<protocol::Beacon> found;
    // One byte more than a beacon may have, so that an oversized datagram shows.
    char buffer[protocol::kMaxBeaconSize + 1];
    const auto deadline = std::chrono::steady_clock::now() + settings.window;
    for (;;) {
        // The cast truncates, so less than a whole millisecond left counts as 0 and ends the loop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        std::size_t received = 0;
        net::Ipv4 from{};
        net::IoStatus status = net::ReceiveDatagramFor(receiver, buffer, received, from, left);
        // A timeout goes back to the deadline check, which decides whether the window is really
        // over.
        if (status == net::IoStatus::kTimeout) {
            continue;
        }
        if (status != net::IoStatus::kOk) {
            break;
        }
        if (received > protocol::kMaxBeaconSize) {
            continue;
        }
        auto beacon = protocol::ParseBeacon(std::string_view(buffer, received));
        if (!beacon) {
            continue;
        }
        bool known = false;
        // The first beacon of an address wins; a later one, even with other contents, is dropped.
        for (const auto& b : found) {
            known = known || b.address == beacon->address;
        }
        if (!known) {
            found.push_back(std::move(*beacon));
        }
    }
    return found;
}

}  // namespace tavikcan::open_driver
