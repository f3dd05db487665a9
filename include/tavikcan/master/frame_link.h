/// \file
/// FrameLink: the few frame operations a bus service such as LSS needs (send one frame,
/// wait for the next one received, forget what came before), so that the service's logic
/// runs on the library's API (FramePort) as well as on a scripted link in a test.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// One classic CAN data frame: an 11-bit identifier and 0..8 bytes (bytes past `size`
/// are 0).
struct LinkFrame {
    std::uint32_t id = 0;                ///< 11-bit identifier
    std::uint8_t size = 0;               ///< bytes of data, 0..8
    std::array<std::uint8_t, 8> data{};  ///< the bytes; those past `size` are 0
};

/// Where a service of the master library (LSS) sends and receives plain CAN frames: a
/// FramePort on the host's TavikCanInterface, or a test's scripted link.
/// \threading Implementations say which thread may call them; a service calls every member from the
/// one thread it runs on.
class FrameLink {
  public:
    /// The clock of the deadlines.
    using Clock = std::chrono::steady_clock;

    virtual ~FrameLink() = default;

    /// Sends `frame`; raises what the transport raises (the library's errors for a
    /// FramePort).
    virtual void Send(const LinkFrame& frame) = 0;
    /// The oldest frame received and not yet taken, waiting for one until `deadline`;
    /// none when the deadline passes first.
    virtual std::optional<LinkFrame> Receive(Clock::time_point deadline) = 0;
    /// Discards every frame received and not yet taken, so that an answer to an earlier
    /// request is never read as the answer to the next one.
    virtual void Drain() = 0;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
