#pragma once

// The socketcand protocol of one client connection, free of sockets and threads: the
// bridge server feeds it the messages it reads and carries out what it asks for.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavikcan/sim/bus_load.h"
#include "tavikcan/sim/can_frame.h"
#include "tavikcan/sim/fault.h"
#include "tavikcan/sim/simulator.h"

namespace tavikcan::sim {

// The bridge-wide settings behind the maintenance extensions. Implemented by the bridge
// server; called on its I/O thread.
class BridgeSettings {
  public:
    virtual ~BridgeSettings() = default;
    virtual BridgeStatus Status() const = 0;
    virtual void StoreConfig(std::uint8_t node_id, std::uint32_t baud) = 0;
    virtual void StoreAddress(const std::array<std::uint8_t, 4>& ip,
                              const std::array<std::uint8_t, 6>& mac) = 0;
    virtual BusLoadStats BusLoad() const = 0;
};

enum class SessionMode { kBcm, kRaw, kControl, kIsoTp };

// What handling one message asks the server to do, in this order: write each reply as a
// write of its own, put the frames on the bus, carry out the fault (and answer it), then
// close or restart.
struct SessionOutput {
    std::vector<std::string> replies;
    std::vector<CanFrame> frames;
    std::vector<std::string> log_lines;
    // `< fault FAULT >`, parsed: the server carries it out and answers `< ok >` or
    // `< error ... >` (a fault that does not parse is answered here, in `replies`).
    std::optional<Fault> fault;
    bool close_connection = false;  // after the replies are written
    bool entered_raw_mode = false;  // hold bus frames back for a moment
    // Restart the bridge once the replies are written (every connection closes); the
    // reset code becomes `restart_code`.
    bool restart = false;
    std::int32_t restart_code = 0;
};

// `< error TEXT >` for any text: characters that would end or break the message are
// replaced.
std::string ErrorReply(std::string_view text);

class ClientSession {
  public:
    ClientSession(std::string bus_name, BridgeSettings& settings)
        : bus_name_(std::move(bus_name)), settings_(settings) {}

    // `output` gets what the message asks for, added to what it holds already.
    void Handle(std::string_view message, SessionOutput& output);

    bool BusOpen() const { return bus_open_; }
    SessionMode Mode() const { return mode_; }
    bool Extensions() const { return extensions_; }
    // Bus frames go to raw-mode connections only (BCM delivery needs subscriptions).
    bool ReceivesFrames() const { return bus_open_ && mode_ == SessionMode::kRaw; }
    bool ReceivesRemoteFrames() const { return ReceivesFrames() && extensions_; }

  private:
    bool HandleExtension(std::string_view command, const std::vector<std::string_view>& tokens,
                         SessionOutput& output);
    void SwitchMode(SessionMode mode, SessionOutput& output);

    std::string bus_name_;
    BridgeSettings& settings_;
    bool bus_open_ = false;
    SessionMode mode_ = SessionMode::kBcm;
    bool extensions_ = false;
    std::vector<std::string_view> tokens_;  // of the message being handled
};

}  // namespace tavikcan::sim
