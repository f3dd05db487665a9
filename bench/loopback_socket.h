// The few TCP calls the limit benchmark needs, on loopback only: POSIX sockets or
// Winsock2 behind one small interface. Blocking sockets, TCP_NODELAY on both ends (as
// the driver and the simulator set it), so each send leaves at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavikcan_bench {

class LoopbackSocket {
  public:
    LoopbackSocket() = default;
    ~LoopbackSocket();
    LoopbackSocket(LoopbackSocket&& other) noexcept;
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    /// A listening socket on 127.0.0.1 and a free port; invalid on failure.
    static LoopbackSocket Listen();
    /// Connects to 127.0.0.1:port; invalid on failure.
    static LoopbackSocket Connect(std::uint16_t port);

    bool Valid() const noexcept;
    /// The local port (of a listening socket: the one to connect to); 0 on failure.
    std::uint16_t Port() const noexcept;
    /// Waits for one connection; invalid on failure.
    LoopbackSocket Accept() const;
    /// Sends all of `bytes`; false when the connection broke.
    bool SendAll(std::string_view bytes) const;
    /// Receives up to `capacity` bytes; 0 when the peer closed, -1 on error.
    std::ptrdiff_t Receive(char* buffer, std::size_t capacity) const;
    /// Ends both directions (wakes a thread blocked in Receive or Accept) and closes.
    void Close() noexcept;

  private:
    explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace tavikcan_bench
