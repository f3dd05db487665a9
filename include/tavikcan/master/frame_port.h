/// \file
/// FramePort: plain CAN frames through the client library's PDO calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavikcan/core/tavik_can_interface.h"
#include "tavikcan/master/frame_link.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// Plain CAN frames through the library's PDO calls. It sends with
/// TransmitPdo (the COB-ID as the identifier, 0..8 bytes) and receives the identifiers it
/// was given, registered with RegisterPdo, from the PDOs the library delivers. This is how
/// the tool's SYNC goes out too, so any driver that sends a TransmitPdo as a plain frame
/// and passes a registered identifier as a PDO carries it.
///
/// The library takes one PDO subscriber (RegisterEvents). The port offers it in two ways:
/// - Install(forward, emergency) makes the port that subscriber: frames of the port's
///   identifiers are queued, every other PDO goes on to `forward`, and `emergency` is
///   the emergency subscriber. It also switches the driver's notifications on
///   (RegisterApiEvents(true), process-wide; the port never switches them off).
/// - Subscriber(forward) gives that same callback to a host that registers its own
///   subscribers and wants the port's frames taken out first.
///
/// \threading
/// - The queue is fed on the library's "Pdo Receive" dispatcher thread, by the callback
///   of Install or Subscriber. That callback only takes a lock for the queue (never held
///   while `forward` runs) and calls `forward` for the PDOs that are not the port's;
///   `forward` runs on "Pdo Receive" and is bound by the library's rules for PDO
///   subscribers (it must not call TransmitPdo or RequestPdo).
/// - Send, Receive and Drain are for host threads, never "Pdo Receive": Send calls
///   TransmitPdo, which the library refuses there, and a Receive there would wait for a
///   frame that only that thread could deliver. Receive blocks the calling thread alone,
///   until a frame or the deadline.
/// - The callback holds the queue alive on its own, so the port may be destroyed while
///   the library still holds the callback: frames of its identifiers are then dropped
///   and the others still forwarded. The destructor does not call RegisterEvents (the
///   host may have registered other subscribers since); a host that installed the port
///   and outlives it registers its own subscribers again.
class FramePort final : public FrameLink {
  public:
    /// The frames the port keeps until they are received: beyond it the oldest are
    /// dropped, so that a port nobody reads (heartbeats after a boot) does not grow.
    static constexpr std::size_t kCapacity = 1024;

    /// Registers every identifier of `receiveIds` (11-bit) with the driver. Raises the
    /// library's error when the driver refuses one, std::invalid_argument for an
    /// identifier above 0x7FF.
    FramePort(Interop::TavikCanInterface& can, std::vector<std::uint32_t> receiveIds);
    ~FramePort() override;

    FramePort(const FramePort&) = delete;
    FramePort& operator=(const FramePort&) = delete;

    /// The callback that feeds the port; the PDOs that are not the port's go to
    /// `forward` (may be empty).
    Interop::TavikCanInterface::PdoReceivedCallback Subscriber(
        Interop::TavikCanInterface::PdoReceivedCallback forward = {});
    /// RegisterEvents(Subscriber(forward), emergency), then RegisterApiEvents(true).
    void Install(Interop::TavikCanInterface::PdoReceivedCallback forward = {},
                 Interop::TavikCanInterface::EmergencyReceivedCallback emergency = {});

    /// TransmitPdo of `frame` (std::invalid_argument for an identifier above 0x7FF or a
    /// size above 8).
    void Send(const LinkFrame& frame) override;
    std::optional<LinkFrame> Receive(Clock::time_point deadline) override;
    void Drain() override;

  private:
    struct Queue;

    Interop::TavikCanInterface& can_;
    std::shared_ptr<Queue> queue_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
