#pragma once

// UDP datagrams over IPv4, for the bridges' discovery beacons.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tavikcan/net/address.h"
#include "tavikcan/net/socket.h"

namespace tavikcan::net {

// A UDP socket for datagrams to loopback targets, bound to 127.0.0.1 so that nothing
// leaves through another interface; SO_BROADCAST is set for 127.255.255.255. Raises
// NetError.
Socket OpenUdpSender();
// Sends one datagram to a loopback address (anything else is refused); returns an error
// text, or an empty string when it went out.
std::string SendTo(const Socket& socket, const Ipv4& address, std::uint16_t port,
                   std::span<const std::uint8_t> data);

// A non-blocking UDP socket bound to address:port with SO_REUSEADDR, so that several
// listeners share a beacon port (bind to 127.255.255.255 to hear loopback broadcasts).
// The Try form returns an empty socket and sets `error` instead of raising NetError.
Socket OpenUdpReceiver(const Ipv4& address, std::uint16_t port);
Socket TryOpenUdpReceiver(const Ipv4& address, std::uint16_t port, std::string& error);

// One datagram, if one is waiting (non-blocking).
std::optional<std::string> ReceiveDatagram(const Socket& socket);
// Waits up to `timeout` for one datagram. kOk with its size in `received` (a datagram
// longer than the buffer is cut, and `received` is the buffer's size) and its sender in
// `from`; kTimeout; kError.
IoStatus ReceiveDatagramFor(const Socket& socket, std::span<char> buffer, std::size_t& received,
                            Ipv4& from, std::chrono::milliseconds timeout);

}  // namespace tavikcan::net
