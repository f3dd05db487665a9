// Thin TCP and UDP socket wrappers over BSD sockets and Winsock2, so that the rest of
// the driver has no platform code. Every operation takes a time-out and never blocks
// longer; addresses are IPv4 in host byte order.
//
// Threading: one thread may receive while others send on the same TcpSocket; Close
// must not race with either (the owner joins its reader first). ShutdownBoth may be
// called from any thread to wake a receiver.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavikcan::open_driver::net {

enum class IoStatus {
    kOk,
    kTimeout,
    kClosed,   // the peer closed the connection (or it was shut down locally)
    kRefused,  // connect: nobody listens there
    kError,    // any other failure of the socket
};

// Starts the platform's socket layer once per process (Winsock); true when usable.
bool InitializeSockets();

class TcpSocket {
  public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    IoStatus Connect(std::uint32_t address, std::uint16_t port, std::chrono::milliseconds timeout);
    IoStatus SendAll(const char* data, std::size_t size, std::chrono::milliseconds timeout);
    // kOk with received > 0, or kTimeout / kClosed / kError.
    IoStatus Receive(char* buffer, std::size_t capacity, std::size_t& received,
                     std::chrono::milliseconds timeout);
    void ShutdownBoth();
    void Close();

  private:
    std::intptr_t handle_ = -1;
};

class UdpReceiver {
  public:
    UdpReceiver() = default;
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    // Binds with SO_REUSEADDR so that several listeners can share the beacon port.
    bool Bind(std::uint32_t address, std::uint16_t port);
    IoStatus ReceiveFrom(char* buffer, std::size_t capacity, std::size_t& received,
                         std::uint32_t& fromAddress, std::chrono::milliseconds timeout);

  private:
    std::intptr_t handle_ = -1;
};

}  // namespace tavikcan::open_driver::net
