#pragma once

// Small wrapper over the OS sockets (BSD sockets on POSIX, Winsock2 on Windows), so that
// the bridge and the beacon never touch the OS API directly. Only IPv4 is used.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavikcan::sim::net {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

using Ipv4 = std::array<std::uint8_t, 4>;

// Strict dotted-quad parser: four decimal numbers 0..255, nothing else.
std::optional<Ipv4> ParseIpv4(std::string_view text);
std::string FormatIpv4(const Ipv4& address);
inline bool IsLoopback(const Ipv4& address) {
    return address[0] == 127;
}

// Owns one socket; closes it on destruction.
class Socket {
  public:
    Socket() = default;
    explicit Socket(NativeSocket native) : native_(native) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : native_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Valid() const;
    NativeSocket Native() const { return native_; }
    NativeSocket Release();
    void Close();

  private:
    NativeSocket native_ = Invalid();
    static NativeSocket Invalid();
};

// Result of a non-blocking send or receive.
struct IoResult {
    std::size_t bytes = 0;
    bool would_block = false;
    bool closed = false;  // orderly shutdown by the peer (receive) or a hard error
    std::string error;    // set on a hard error
};

// Makes sure the OS socket layer is initialised (WSAStartup on Windows); idempotent.
void EnsureStarted();

// A listening TCP socket on address:port (port 0 = the OS picks); raises SimulatorError.
Socket ListenTcp(const Ipv4& address, std::uint16_t port);
std::uint16_t LocalPort(const Socket& socket);
// Accepts one pending connection (non-blocking listener); nullopt when none is waiting.
std::optional<Socket> Accept(const Socket& listener, std::string& peer);
void SetNonBlocking(const Socket& socket);
void SetNoDelay(const Socket& socket);
IoResult Receive(const Socket& socket, std::span<std::uint8_t> buffer);
IoResult Send(const Socket& socket, std::span<const std::uint8_t> data);
// Ends our sending direction (FIN after what is queued), so that a close right after does
// not reset the connection and destroy the last reply before the peer reads it.
void ShutdownSend(const Socket& socket);

// A UDP socket for datagrams to loopback targets (SO_BROADCAST set, for 127.255.255.255).
Socket OpenUdpSender();
// Sends one datagram; returns an error text or an empty string.
std::string SendTo(const Socket& socket, const Ipv4& address, std::uint16_t port,
                   std::span<const std::uint8_t> data);

// A blocking connect to a TCP server; the socket is non-blocking afterwards. Raises
// SimulatorError. (Used by test clients of the bridge.)
Socket ConnectTcp(const Ipv4& address, std::uint16_t port);
// A UDP socket bound to address:port with SO_REUSEADDR, for listening to beacons (bind to
// 127.255.255.255 to hear loopback broadcasts). Non-blocking. Raises SimulatorError.
Socket OpenUdpReceiver(const Ipv4& address, std::uint16_t port);
// One datagram, if one is waiting.
std::optional<std::string> ReceiveDatagram(const Socket& socket);

// poll() over sockets (WSAPoll on Windows).
struct PollEntry {
    NativeSocket socket;
    bool want_read = false;
    bool want_write = false;
    bool readable = false;  // out: data, a connection or a hang-up is waiting
    bool writable = false;  // out
    bool failed = false;    // out: error or hang-up
};
// Waits up to `timeout` (negative = forever); returns false on an OS error.
bool Poll(std::vector<PollEntry>& entries, std::chrono::milliseconds timeout);

// Wakes a thread that sits in Poll: a UDP socket on 127.0.0.1 connected to itself, which
// works the same on every platform (a pipe cannot be polled with WSAPoll).
class Waker {
  public:
    Waker();
    void Wake();   // thread-safe
    void Drain();  // called by the polling thread
    NativeSocket Native() const { return socket_.Native(); }

  private:
    Socket socket_;
};

}  // namespace tavikcan::sim::net
