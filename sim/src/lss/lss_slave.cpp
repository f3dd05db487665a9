// The LSS slave protocol (CiA 305): switch state, configure, inquire, identify, fastscan.

#include "lss/lss_slave.h"

#include "node/node_text.h"
#include "tavikcan/sim/bit_rate.h"

namespace tavikcan::sim {

namespace {

// Command specifiers.
constexpr std::uint8_t kSwitchGlobal = 0x04;
constexpr std::uint8_t kConfigureNodeId = 0x11;
constexpr std::uint8_t kConfigureBitTiming = 0x13;
constexpr std::uint8_t kActivateBitTiming = 0x15;
constexpr std::uint8_t kStoreConfiguration = 0x17;
// Codes 0x40 to 0x43 carry vendor id, product code, revision and serial in the order Field numbers
// them, so subtracting this one yields the field index. The two in between are matched by range in
// Handle.
constexpr std::uint8_t kSwitchSelectiveVendor = 0x40;
constexpr std::uint8_t kSwitchSelectiveSerial = 0x43;
constexpr std::uint8_t kSwitchSelectiveAnswer = 0x44;
constexpr std::uint8_t kIdentifyVendor = 0x46;
constexpr std::uint8_t kIdentifySerialHigh = 0x4B;
constexpr std::uint8_t kIdentifyNonConfigured = 0x4C;
constexpr std::uint8_t kIdentifyAnswer = 0x4F;
constexpr std::uint8_t kIdentifyNonConfiguredAnswer = 0x50;
constexpr std::uint8_t kFastscan = 0x51;
constexpr std::uint8_t kInquireVendor = 0x5A;
constexpr std::uint8_t kInquireNodeId = 0x5E;

// Lies outside the bit positions 0 to 31, so the byte that normally names a bit can also ask for a
// restart.
constexpr std::uint8_t kFastscanReset = 0x80;

// Selective switching, fastscan and the inquire services share this numbering. Any index above 3
// falls through to the serial, so callers must limit the range first.
std::uint32_t Field(const LssIdentity& identity, std::uint8_t field) {
    switch (field) {
        case 0:
            return identity.vendor_id;
        case 1:
            return identity.product_code;
        case 2:
            return identity.revision;
        default:
            return identity.serial;
    }
}

// Reads bytes 1 to 4, lowest byte first: 34 12 00 00 (hex) gives 0x1234.
std::uint32_t Number(const CanFrame& frame) {
    return std::uint32_t{frame.data[1]} | (std::uint32_t{frame.data[2]} << 8) |
           (std::uint32_t{frame.data[3]} << 16) | (std::uint32_t{frame.data[4]} << 24);
}

// Bytes the caller does not set go out as zero. The node id inquiry reuses the error position for
// its result.
CanFrame Answer(std::uint8_t cs, std::uint8_t error = 0, std::uint8_t specific = 0) {
    return LssFrame(kLssSlaveId, cs, {error, specific});
}

CanFrame NumberAnswer(std::uint8_t cs, std::uint32_t value) {
    return LssFrame(
        kLssSlaveId, cs,
        {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

std::string RateText(std::optional<std::uint32_t> rate) {
    return rate ? std::to_string(*rate) + " bit/s" : std::string("the bus's rate");
}

}  // namespace

// Puts the specifier in byte 0 and shifts the rest up by one. The length is fixed at 8, which
// Handle also demands of requests.
CanFrame LssFrame(std::uint32_t id, std::uint8_t cs, std::array<std::uint8_t, 7> rest) {
    CanFrame frame;
    frame.id = id;
    frame.dlc = 8;
    frame.data[0] = cs;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        frame.data[i + 1] = rest[i];
    }
    return frame;
}

// The pending id starts as the active one, so a store request with no earlier configure request
// saves the current id. No rate is pending at first.
LssSlave::LssSlave(std::uint8_t active_id, std::optional<std::uint32_t> bit_rate)
    : pending_id_(active_id), active_rate_(bit_rate) {}

// Switching, identification and fastscan are dispatched before the state check because they have
// to reach waiting slaves too; what remains needs the configuration state. The result goes back as
// an Outcome holding an optional answer, a log text and requests such as taking the pending id,
// which are left to the caller.
LssSlave::Outcome LssSlave::Handle(const CanFrame& frame, std::uint8_t active_id,
                                   const LssIdentity& identity, const StoreFunction& store) {
    // LSS frames always carry 8 bytes; anything else is no LSS request.
    if (frame.id != kLssMasterId || frame.extended || frame.remote || frame.dlc != 8) {
        return {};
    }
    const std::uint8_t cs = frame.data[0];
    if (cs == kSwitchGlobal) {
        Outcome outcome;
        // A mode other than 0 or 1 leaves the state alone but still ends a selective sequence in
        // progress.
        if (frame.data[1] == 1) {
            // Tested before the assignment so that a repeated command logs nothing.
            if (state_ != LssState::kConfiguration) {
                outcome.log = "LSS configuration state";
            }
            state_ = LssState::kConfiguration;
            fastscan_field_.reset();
        } else if (frame.data[1] == 0) {
            if (state_ != LssState::kWaiting) {
                outcome.log = "LSS waiting state";
            }
            state_ = LssState::kWaiting;
            // Leaving configuration requests the pending id only for a node that has none yet. A
            // node with an active id gets no such request here, even if its pending id differs.
            if (active_id == kUnconfiguredNodeId && pending_id_ != kUnconfiguredNodeId) {
                outcome.take_pending_id = true;
            }
        }
        selective_matched_ = 0;
        return outcome;
    }
    if (cs >= kSwitchSelectiveVendor && cs <= kSwitchSelectiveSerial) {
        return SwitchSelective(cs, Number(frame), identity);
    }
    if (cs >= kIdentifyVendor && cs <= kIdentifySerialHigh) {
        return IdentifyRemote(cs, Number(frame), identity);
    }
    if (cs == kIdentifyNonConfigured) {
        Outcome outcome;
        if (active_id == kUnconfiguredNodeId) {
            outcome.answer = Answer(kIdentifyNonConfiguredAnswer);
        }
        return outcome;
    }
    if (cs == kFastscan) {
        return Fastscan(frame, active_id, identity);
    }
    if (state_ == LssState::kConfiguration) {
        return Configure(frame, active_id, identity, store);
    }
    return {};  // a configuration service in the waiting state: ignored
}

// Matches one field per frame, silently until the fourth. selective_matched_ counts the fields
// matched in a row and so equals the next step expected: after 0x40 it is 1, so 0x42 (step 2)
// resets it, while 0x41 (step 1) is compared. Step 0 is accepted at any point and restarts the
// sequence.
LssSlave::Outcome LssSlave::SwitchSelective(std::uint8_t cs, std::uint32_t value,
                                            const LssIdentity& identity) {
    Outcome outcome;
    const std::uint8_t step = static_cast<std::uint8_t>(cs - kSwitchSelectiveVendor);
    if (state_ != LssState::kWaiting) {
        return outcome;  // only a waiting slave looks for its address
    }
    if (step != selective_matched_ && step != 0) {
        selective_matched_ = 0;  // out of sequence: start over with the vendor id
        return outcome;
    }
    if (Field(identity, step) != value) {
        selective_matched_ = 0;
        return outcome;
    }
    if (step < 3) {
        selective_matched_ = static_cast<std::uint8_t>(step + 1);
        return outcome;
    }
    selective_matched_ = 0;
    state_ = LssState::kConfiguration;
    // Fastscan runs only in the waiting state, so its progress is dropped; a later scan has to
    // begin with a reset frame.
    fastscan_field_.reset();
    outcome.answer = Answer(kSwitchSelectiveAnswer);
    outcome.log = "LSS configuration state (switch selective)";
    return outcome;
}

// Collects six frames and answers after the last if the identity lies inside both ranges, bounds
// included: revision 5 fits 3 to 8 and also 5 to 5. A mismatch does not stop the sequence, it only
// clears identify_inside_, which withholds the final answer. The LSS state is neither checked nor
// changed.
LssSlave::Outcome LssSlave::IdentifyRemote(std::uint8_t cs, std::uint32_t value,
                                           const LssIdentity& identity) {
    Outcome outcome;
    // 0 vendor, 1 product, 2 revision low, 3 revision high, 4 serial low, 5 serial high.
    const std::uint8_t step = static_cast<std::uint8_t>(cs - kIdentifyVendor);
    if (step == 0) {
        identify_step_ = 0;
        identify_inside_ = true;
    } else if (step != identify_step_) {
        identify_step_ = 0;  // out of sequence: wait for a new vendor id
        return outcome;
    }
    switch (step) {
        case 0:
            identify_inside_ = identity.vendor_id == value;
            break;
        case 1:
            identify_inside_ = identify_inside_ && identity.product_code == value;
            break;
        case 2:
        case 4:
            // One variable serves both ranges, because the enforced order has step 3 use the
            // revision bound before step 4 overwrites it with the serial bound.
            identify_low_ = value;
            break;
        case 3:
            identify_inside_ = identify_inside_ && identify_low_ <= identity.revision &&
                               identity.revision <= value;
            break;
        default:
            identify_inside_ =
                identify_inside_ && identify_low_ <= identity.serial && identity.serial <= value;
            break;
    }
    if (step < 5) {
        identify_step_ = static_cast<std::uint8_t>(step + 1);
        return outcome;
    }
    identify_step_ = 0;
    if (identify_inside_) {
        outcome.answer = Answer(kIdentifyAnswer);
    }
    return outcome;
}

// An answer means "my bits agree so far" and silence means no match, which lets a master narrow
// down an unknown identity bit by bit. fastscan_field_ holds the field being scanned and is empty
// until a reset frame arrives.
LssSlave::Outcome LssSlave::Fastscan(const CanFrame& frame, std::uint8_t active_id,
                                     const LssIdentity& identity) {
    Outcome outcome;
    // Only unconfigured slaves in the waiting state take part.
    if (active_id != kUnconfiguredNodeId || state_ != LssState::kWaiting) {
        return outcome;
    }
    const std::uint32_t id_number = Number(frame);
    const std::uint8_t bit_checked = frame.data[5];
    const std::uint8_t sub = frame.data[6];
    const std::uint8_t next = frame.data[7];
    // Handled before the checks below, since it must work while no scan is running. It also
    // restarts a running scan at field 0.
    if (bit_checked == kFastscanReset) {
        fastscan_field_ = 0;
        outcome.answer = Answer(kIdentifyAnswer);
        return outcome;
    }
    // The limit of 31 also keeps the shift below defined for a 32-bit value. A slave that is on a
    // different field stays silent.
    if (!fastscan_field_ || bit_checked > 31 || sub > 3 || next > 3 || sub != *fastscan_field_) {
        return outcome;
    }
    // Keeps the bits from bit_checked upwards: 4 gives 0xFFFFFFF0, so 0x12345678 matches a probe
    // of 0x12345670. With 0 the whole value must be equal.
    const std::uint32_t mask = ~std::uint32_t{0} << bit_checked;
    if (((Field(identity, sub) ^ id_number) & mask) != 0) {
        return outcome;
    }
    outcome.answer = Answer(kIdentifyAnswer);
    if (bit_checked == 0) {
        // The whole field matched: the slave moves on to field LSSNext. A master probing
        // bit 0 names the same field (no move); fields are scanned in order, so a next
        // field below this one means the last one is done: this slave is the one found.
        if (next < sub) {
            // For example, field 3 with next 0 ends the scan here, field 0 with next 1 moves on,
            // and field 3 with next 3 stays put.
            fastscan_field_.reset();
            state_ = LssState::kConfiguration;
            selective_matched_ = 0;
            outcome.log = "LSS configuration state (fastscan)";
        } else {
            fastscan_field_ = next;
        }
    }
    return outcome;
}

// Handles the services that need the configuration state. New settings are first held as pending
// and leave the active ones untouched; an unknown specifier yields an empty outcome, hence no
// answer.
LssSlave::Outcome LssSlave::Configure(const CanFrame& frame, std::uint8_t active_id,
                                      const LssIdentity& identity, const StoreFunction& store) {
    Outcome outcome;
    const std::uint8_t cs = frame.data[0];
    switch (cs) {
        case kConfigureNodeId: {
            const std::uint8_t id = frame.data[1];
            // A rejected id, such as 0 or 128, is answered with error 1 and leaves the earlier
            // pending id in place.
            if ((id >= 1 && id <= 127) || id == kUnconfiguredNodeId) {
                pending_id_ = id;
                outcome.answer = Answer(kConfigureNodeId, 0);
                outcome.log = "LSS pending node id " +
                              (id == kUnconfiguredNodeId ? std::string("none") : Hex(id, 2));
            } else {
                outcome.answer = Answer(kConfigureNodeId, 1);
            }
            return outcome;
        }
        case kConfigureBitTiming: {
            // Table 0 only; index 5 is reserved and 9 (automatic detection) is not offered.
            const auto rate = frame.data[1] == 0 ? BitRateOfBaudIndex(frame.data[2]) : std::nullopt;
            if (rate) {
                pending_rate_ = rate;
                outcome.answer = Answer(kConfigureBitTiming, 0);
                outcome.log = "LSS pending bit rate " + RateText(rate);
            } else {
                outcome.answer = Answer(kConfigureBitTiming, 1);
            }
            return outcome;
        }
        case kActivateBitTiming:
            // Without a pending rate the active one stays, yet the delay is still reported to the
            // caller. This service sends no answer frame.
            if (pending_rate_) {
                active_rate_ = pending_rate_;
            }
            // Low byte first: E8 03 (hex) is 1000 ms.
            outcome.switch_delay_ms =
                static_cast<std::uint16_t>(frame.data[1] | (std::uint16_t{frame.data[2]} << 8));
            outcome.log = "LSS activate bit timing: " + RateText(active_rate_) + " after " +
                          std::to_string(*outcome.switch_delay_ms) + " ms";
            return outcome;
        case kStoreConfiguration: {
            LssStoreResult result = LssStoreResult::kNotSupported;
            if (store) {
                LssStoredSettings settings;
                settings.node_id = pending_id_;
                // A configured rate takes precedence even if it was never activated. If neither is
                // set, the settings carry no rate.
                settings.bit_rate = pending_rate_ ? pending_rate_ : active_rate_;
                result = store(identity, settings);
            }
            // The enum value goes onto the wire as the error code, so renumbering LssStoreResult
            // would change the protocol.
            outcome.answer = Answer(kStoreConfiguration, static_cast<std::uint8_t>(result));
            outcome.log = result == LssStoreResult::kOk ? "LSS configuration stored"
                          : result == LssStoreResult::kNotSupported
                              ? "LSS store refused: not supported (no store file)"
                              : "LSS store failed: the store file cannot be written";
            return outcome;
        }
        default:
            break;
    }
    // The offset from 0x5A is the field index: 0x5C gives 2, the revision.
    if (cs >= kInquireVendor && cs < kInquireNodeId) {
        outcome.answer =
            NumberAnswer(cs, Field(identity, static_cast<std::uint8_t>(cs - kInquireVendor)));
    } else if (cs == kInquireNodeId) {
        // Reports the id in use, so a newly configured pending id does not show up here.
        outcome.answer = Answer(kInquireNodeId, active_id);
    }
    return outcome;
}

}  // namespace tavikcan::sim
