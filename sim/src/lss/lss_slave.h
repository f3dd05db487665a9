#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tavikcan/sim/can_frame.h"
#include "tavikcan/sim/lss.h"

namespace tavikcan::sim {

// What a store configuration (cs 0x17) writes: the pending node id and bit rate.
struct LssStoredSettings {
    std::uint8_t node_id = kUnconfiguredNodeId;
    std::optional<std::uint32_t> bit_rate;  // none: the node runs at whatever the bus runs at
};

// Error codes of the store configuration answer.
enum class LssStoreResult : std::uint8_t { kOk = 0, kNotSupported = 1, kMediaError = 2 };

// The LSS slave of one node: the states and the protocol of CiA 305, frames in and
// answers out, without the node around it. The node owns the active node id and tells it
// with every call; this keeps the pending one. Not thread-safe: its node serialises
// access (the node's mutex).
class LssSlave {
  public:
    // Writes the settings to non-volatile memory; called from Handle.
    using StoreFunction =
        std::function<LssStoreResult(const LssIdentity&, const LssStoredSettings&)>;

    // What one master frame asks of the node beyond the answer.
    struct Outcome {
        std::optional<CanFrame> answer;  // on kLssSlaveId
        // Switched to waiting while unconfigured with a pending id: the node takes the
        // pending id at once and boots with it.
        bool take_pending_id = false;
        // Activate bit timing: switch to `ActiveBitRate()` after this delay.
        std::optional<std::uint16_t> switch_delay_ms;
        std::string log;  // what happened, for the simulator's log; empty: nothing to say
    };

    // `bit_rate`: the rate the node runs at (none: it follows the bus).
    LssSlave(std::uint8_t active_id, std::optional<std::uint32_t> bit_rate);

    // A frame on kLssMasterId (other frames are no concern of it). `active_id` is the
    // node's node id now (kUnconfiguredNodeId when it has none).
    Outcome Handle(const CanFrame& frame, std::uint8_t active_id, const LssIdentity& identity,
                   const StoreFunction& store);

    LssState State() const { return state_; }
    std::uint8_t PendingNodeId() const { return pending_id_; }
    // The node took the pending id (NMT reset communication, or `take_pending_id`).
    void SetPendingNodeId(std::uint8_t id) { pending_id_ = id; }
    // The rate configure bit timing chose, not yet activated.
    std::optional<std::uint32_t> PendingBitRate() const { return pending_rate_; }
    // The rate the node runs at since the last activation (none: it follows the bus).
    std::optional<std::uint32_t> ActiveBitRate() const { return active_rate_; }
    // Fastscan: the field the slave is at (0 vendor .. 3 serial), when a scan reached it.
    std::optional<std::uint8_t> FastscanField() const { return fastscan_field_; }

  private:
    Outcome Configure(const CanFrame& frame, std::uint8_t active_id, const LssIdentity& identity,
                      const StoreFunction& store);
    Outcome SwitchSelective(std::uint8_t cs, std::uint32_t value, const LssIdentity& identity);
    Outcome IdentifyRemote(std::uint8_t cs, std::uint32_t value, const LssIdentity& identity);
    Outcome Fastscan(const CanFrame& frame, std::uint8_t active_id, const LssIdentity& identity);

    LssState state_ = LssState::kWaiting;
    std::uint8_t pending_id_;
    std::optional<std::uint32_t> pending_rate_;
    std::optional<std::uint32_t> active_rate_;
    // Switch selective: how many of vendor, product, revision matched in sequence.
    std::uint8_t selective_matched_ = 0;
    // Identify remote slave: how many of its six requests came in sequence, and whether
    // the node lies in the ranges so far.
    std::uint8_t identify_step_ = 0;
    bool identify_inside_ = false;
    std::uint32_t identify_low_ = 0;
    std::optional<std::uint8_t> fastscan_field_;
};

// An 8-byte LSS frame with `cs` and up to seven more bytes.
CanFrame LssFrame(std::uint32_t id, std::uint8_t cs, std::array<std::uint8_t, 7> rest = {});

}  // namespace tavikcan::sim
