#pragma once

// TCP servers and clients over IPv4.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tavikcan/net/address.h"
#include "tavikcan/net/socket.h"

namespace tavikcan::net {

// A non-blocking listening socket on address:port (port 0: the OS picks one, see
// LocalPort). Raises NetError.
Socket ListenTcp(const Ipv4& address, std::uint16_t port);

// Accepts one pending connection of a non-blocking listener; nullopt when none is
// waiting. `peer` gets "a.b.c.d:port". The new socket is blocking (set it up yourself).
std::optional<Socket> Accept(const Socket& listener, std::string& peer);

// Connects to address:port, waiting up to `timeout`. On kOk `connected` holds a
// non-blocking socket with TCP_NODELAY and keep-alive set; otherwise it is left empty.
IoStatus ConnectTcp(const Ipv4& address, std::uint16_t port, std::chrono::milliseconds timeout,
                    Socket& connected);

// The same, raising NetError naming the endpoint and the reason.
Socket ConnectTcp(const Ipv4& address, std::uint16_t port,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tavikcan::net
