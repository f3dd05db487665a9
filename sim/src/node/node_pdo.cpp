// PDOs of a node: their configuration, SYNC, remote requests, RPDOs, mapping checks.

#include "node/node_core.h"

#include <algorithm>

#include "node/abort_codes.h"
#include "node/data_type.h"
#include "node/node_text.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

// Both mapping ranges are inclusive. The communication object of a PDO lies 0x200 below its
// mapping object, so 0x1A00 belongs to 0x1800 and 0x1600 to 0x1400; ValidateMappingWrite relies on
// this.
bool IsTpdoMapping(std::uint16_t index) {
    return index >= 0x1A00 && index <= 0x1BFF;
}
bool IsRpdoMapping(std::uint16_t index) {
    return index >= 0x1600 && index <= 0x17FF;
}

// Copies `bits` bits from `source` (starting at bit 0) into `target` at bit `offset`.
void CopyBitsIn(std::vector<std::uint8_t>& target, std::size_t offset,
                std::span<const std::uint8_t> source, std::size_t bits) {
    // Bits count from the least significant bit of byte 0. Three bits 101 at offset 6 land on bits
    // 6 and 8, giving the bytes 0x40 0x01. Only ones are written, so the target must start zeroed,
    // and a source that is too short leaves zeros.
    for (std::size_t bit = 0; bit < bits; ++bit) {
        std::size_t from = bit;
        bool set = from / 8 < source.size() && ((source[from / 8] >> (from % 8)) & 1) != 0;
        std::size_t to = offset + bit;
        if (to / 8 >= target.size()) {
            return;
        }
        if (set) {
            target[to / 8] = static_cast<std::uint8_t>(target[to / 8] | (1u << (to % 8)));
        }
    }
}

// The reverse of CopyBitsIn: collects `bits` bits from `offset` into a zeroed value of `size`
// bytes. The bytes 0x40 0x01 read at offset 6 for 3 bits give 0x05. Bits beyond `size` are dropped
// and bits beyond the source read as 0.
std::vector<std::uint8_t> CopyBitsOut(std::span<const std::uint8_t> source, std::size_t offset,
                                      std::size_t bits, std::size_t size) {
    std::vector<std::uint8_t> value(size);
    for (std::size_t bit = 0; bit < bits && bit / 8 < size; ++bit) {
        std::size_t from = offset + bit;
        if (from / 8 < source.size() && ((source[from / 8] >> (from % 8)) & 1) != 0) {
            value[bit / 8] = static_cast<std::uint8_t>(value[bit / 8] | (1u << (bit % 8)));
        }
    }
    return value;
}

}  // namespace

void NodeCore::HandleSync(SteadyTime /*now*/, NodeEmission& out) {
    if (state_ != NmtState::kOperational) {
        return;
    }
    // Received data is applied before any TPDO is built, so a TPDO that maps an object written
    // here already carries the new value at this same SYNC.
    for (auto& rpdo : rpdos_) {
        if (!rpdo.pending) {
            continue;
        }
        // ApplyRpdo works on a reference to the configuration, so it goes through this local
        // pointer and does not depend on rpdo.config staying the same while values are stored.
        const PdoConfigPtr config = rpdo.config;
        CanFrame frame = *rpdo.pending;
        // Cleared before the frame is applied, so one received frame takes effect at one SYNC
        // only.
        rpdo.pending.reset();
        if (config) {
            ApplyRpdo(*config, frame, out);
        }
    }
    for (auto& tpdo : tpdos_) {
        const PdoConfigPtr config = tpdo.config;
        if (!config) {
            continue;
        }
        const std::uint8_t type = config->transmission_type;
        if (type == 0) {
            // Acyclic synchronous: sent at a SYNC when the mapped data changed.
            std::size_t bits = 0;
            auto payload = BuildPdoPayload(*config, bits);
            // Without an earlier payload there is nothing to compare, so the first SYNC sends.
            // SendTpdo then records what was sent for the next comparison.
            if (!tpdo.last_payload || *tpdo.last_payload != payload) {
                SendTpdo(tpdo, *config, out);
            }
        } else if (type <= 240) {
            // The type is the number of SYNCs per transmission: type 1 sends at each SYNC, type 3
            // counts 1, 2 and sends at 3, then starts again from 0.
            if (++tpdo.sync_count >= type) {
                tpdo.sync_count = 0;
                SendTpdo(tpdo, *config, out);
            }
        } else if (type == 252 && tpdo.rtr_pending) {
            tpdo.rtr_pending = false;
            SendTpdo(tpdo, *config, out);
        }
    }
}

void NodeCore::HandleRemote(const CanFrame& frame, NodeEmission& out) {
    if (silent_) {
        return;
    }
    // Handled before the operational check below, so guarding is answered in other NMT states too.
    // With a state value of 5 the replies alternate between 0x05 and 0x85.
    if (!frame.extended && frame.id == 0x700u + id_) {
        // Node guarding: state with a toggle bit that starts at 0 after boot.
        const std::uint8_t reply[1] = {static_cast<std::uint8_t>(
            (guard_toggle_ ? 0x80 : 0x00) | static_cast<std::uint8_t>(state_))};
        guard_toggle_ = !guard_toggle_;
        out.frames.push_back(MakeFrame(0x700u + id_, reply));
        return;
    }
    if (state_ != NmtState::kOperational) {
        return;
    }
    for (auto& tpdo : tpdos_) {
        const PdoConfigPtr config = tpdo.config;
        // The identifier and its frame format must both match, because the same number can exist
        // as an 11-bit and as a 29-bit identifier. The loop goes on after a match.
        if (!config || config->cob_id != frame.id || config->extended != frame.extended ||
            !config->rtr_allowed) {
            continue;
        }
        if (config->transmission_type == 252) {
            // A flag and not a counter: several requests before one SYNC lead to a single
            // transmission.
            tpdo.rtr_pending = true;  // sampled and sent at the next SYNC
        } else {
            SendTpdo(tpdo, *config, out);
        }
    }
}

void NodeCore::HandleRpdo(RpdoRuntime& rpdo, const PdoConfig& config, const CanFrame& frame,
                          NodeEmission& out) {
    // Counts frames on arrival, including those that ApplyRpdo later refuses for their length.
    ++rpdos_received_;
    if (config.transmission_type <= 240) {
        // A second frame before the SYNC replaces the first, so only the newest data is applied.
        rpdo.pending = frame;  // synchronous: takes effect at the next SYNC
        return;
    }
    ApplyRpdo(config, frame, out);
}

// Checks the length of the whole frame first and then stores object by object, so a short frame
// changes no object at all.
void NodeCore::ApplyRpdo(const PdoConfig& config, const CanFrame& frame, NodeEmission& out) {
    std::size_t total_bits = 0;
    for (std::uint32_t map : config.mapping) {
        total_bits += map & 0xFF;
    }
    // A mapping of 16 + 8 bits needs a dlc of at least 3. A longer frame is accepted and its
    // surplus bytes are ignored.
    if (frame.dlc * 8u < total_bits) {
        // Too short for its mapping: not processed, reported with "PDO not processed
        // due to length error".
        SendEmergency(0x8210, {}, out);
        return;
    }
    std::span<const std::uint8_t> payload(frame.data.data(), frame.dlc);
    std::size_t offset = 0;
    for (std::uint32_t map : config.mapping) {
        // A mapping entry packs index, subindex and bit length: 0x60400010 is index 0x6040,
        // subindex 0, 16 bits.
        const auto index = static_cast<std::uint16_t>(map >> 16);
        const auto subindex = static_cast<std::uint8_t>(map >> 8);
        const std::size_t bits = map & 0xFF;
        // Indexes below 0x20 are data type numbers used as dummy entries, so they are not looked
        // up and only take up space in the frame.
        ObjectEntry* entry = index >= 0x20 ? dictionary_.Find(index, subindex) : nullptr;
        if (entry != nullptr) {
            std::size_t size = FixedSize(entry->data_type);
            if (size == 0) {
                // A type without a fixed size gets as many bytes as its mapped bits fill: 12 bits
                // give 2 bytes.
                size = (bits + 7) / 8;
            }
            auto value = CopyBitsOut(payload, offset, bits, size);
            // Bit `bits - 1` is the sign. A 16-bit signed object mapped with 12 bits that receives
            // 0xFFE has bit 11 set, so bits 12 to 15 are set as well and 0xFFFE, still -2, is
            // stored. The test on `size * 8` also keeps the access inside `value`.
            if (IsSignedInteger(entry->data_type) && bits > 0 && bits < size * 8 &&
                ((value[(bits - 1) / 8] >> ((bits - 1) % 8)) & 1) != 0) {
                // Sign-extend a signed value mapped with fewer bits than its type has.
                for (std::size_t bit = bits; bit < size * 8; ++bit) {
                    value[bit / 8] = static_cast<std::uint8_t>(value[bit / 8] | (1u << (bit % 8)));
                }
            }
            StoreValue(*entry, value, out);
        }
        // Advances for skipped entries too; otherwise every later object would be read from the
        // wrong position.
        offset += bits;
    }
}

// Computes the next timer deadline anew from `now`. The old deadline is dropped first, so a call
// in another state, or for a PDO without an event timer, cancels it.
void NodeCore::ScheduleTpdo(TpdoRuntime& tpdo, SteadyTime now) {
    schedule_changed_ = true;
    tpdo.next_event.reset();
    if (state_ != NmtState::kOperational) {
        return;
    }
    const PdoConfig* config = tpdo.config.get();
    // Only the event-driven types 254 and 255 use the timer, and a time of 0 means that there is
    // none.
    if (config && config->transmission_type >= 254 && config->event_timer_ms > 0) {
        tpdo.next_event = now + std::chrono::milliseconds(config->event_timer_ms);
    }
}

// Samples the dictionary at the moment of the call. The payload is moved into last_payload only
// after the frame has been made from it, and HandleSync compares against it for type 0.
void NodeCore::SendTpdo(TpdoRuntime& tpdo, const PdoConfig& config, NodeEmission& out) {
    std::size_t bits = 0;
    auto payload = BuildPdoPayload(config, bits);
    CanFrame frame = MakeFrame(config.cob_id, payload);
    frame.extended = config.extended;
    out.frames.push_back(frame);
    tpdo.last_payload = std::move(payload);
    ++tpdos_sent_;
}

std::optional<NodeCore::PdoConfig> NodeCore::ReadPdoConfig(std::uint16_t communication_index,
                                                           std::uint16_t mapping_index) const {
    const ObjectEntry* cob = dictionary_.Find(communication_index, 1);
    if (cob == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t cob_id = DecodeUnsigned(cob->value);
    // The upper COB-ID bits are flags: bit 31 marks the PDO invalid, bit 30 forbids remote
    // requests and bit 29 selects a 29-bit identifier. 0x40000181 is thus a valid PDO with the
    // 11-bit identifier 0x181 that does not answer remote requests.
    if ((cob_id & 0x80000000u) != 0) {
        return std::nullopt;  // PDO not valid
    }
    PdoConfig config;
    config.extended = (cob_id & 0x20000000u) != 0;
    config.cob_id = static_cast<std::uint32_t>(cob_id & (config.extended ? 0x1FFFFFFFu : 0x7FFu));
    config.rtr_allowed = (cob_id & 0x40000000u) == 0;
    config.transmission_type = static_cast<std::uint8_t>(ReadNumber(communication_index, 2, 255));
    config.event_timer_ms = static_cast<std::uint16_t>(ReadNumber(communication_index, 5, 0));
    // 64 entries of one bit each already fill a frame of 8 bytes, and the cap keeps `sub` within
    // its 8-bit cast.
    const std::uint64_t count = std::min<std::uint64_t>(ReadNumber(mapping_index, 0, 0), 64);
    for (std::uint64_t sub = 1; sub <= count; ++sub) {
        const std::uint64_t map = ReadNumber(mapping_index, static_cast<std::uint8_t>(sub), 0);
        // Entries of zero length carry no data and are left out, so positions in config.mapping
        // need not equal subindex minus 1.
        if ((map & 0xFF) != 0) {
            config.mapping.push_back(static_cast<std::uint32_t>(map));
        }
    }
    return config;
}

std::vector<std::uint8_t> NodeCore::BuildPdoPayload(const PdoConfig& config,
                                                    std::size_t& bits) const {
    bits = 0;
    for (std::uint32_t map : config.mapping) {
        bits += map & 0xFF;
    }
    // Capped at the 64 data bits of a CAN frame; the size is then rounded up to whole bytes, so 12
    // bits give a payload of 2 bytes.
    bits = std::min<std::size_t>(bits, 64);
    std::vector<std::uint8_t> payload((bits + 7) / 8);
    std::size_t offset = 0;
    for (std::uint32_t map : config.mapping) {
        const std::size_t length = map & 0xFF;
        // An entry that would cross bit 64 ends the payload, even if a later, shorter one would
        // still fit.
        if (offset + length > 64) {
            break;
        }
        const ObjectEntry* entry = dictionary_.Find(static_cast<std::uint16_t>(map >> 16),
                                                    static_cast<std::uint8_t>(map >> 8));
        if (entry != nullptr) {
            CopyBitsIn(payload, offset, entry->value, length);
        }
        // A missing object leaves its bits at 0 but keeps its place, so the objects after it stay
        // where the receiver expects them.
        offset += length;
    }
    return payload;
}

std::uint32_t NodeCore::ValidateCobIdWrite(const ObjectEntry& entry,
                                           std::span<const std::uint8_t> value) const {
    const bool pdo_communication = (entry.index >= 0x1400 && entry.index <= 0x15FF) ||
                                   (entry.index >= 0x1800 && entry.index <= 0x19FF);
    if (!pdo_communication || entry.subindex != 1) {
        return 0;
    }
    // While the PDO exists (bit 31 clear), its identifier and frame format (bits 0..29)
    // stay as they are: a master makes it invalid first, then gives it a new identifier.
    // Bit 31 (valid -> invalid) and bit 30 (remote requests) may change on their own.
    constexpr std::uint64_t kInvalid = 0x80000000u;
    constexpr std::uint64_t kIdentifierAndFormat = 0x3FFFFFFFu;
    const std::uint64_t stored = DecodeUnsigned(entry.value);
    if ((stored & kInvalid) == 0 &&
        ((stored ^ DecodeUnsigned(value)) & kIdentifierAndFormat) != 0) {
        return abort_code::kInvalidValue;
    }
    return 0;
}

// Returns 0 to let a write pass, else the SDO abort code. Writing an entry checks that entry
// alone; writing sub 0 checks all entries it would activate and their total length.
std::uint32_t NodeCore::ValidateMappingWrite(const ObjectEntry& entry,
                                             std::span<const std::uint8_t> value) const {
    const bool transmit = IsTpdoMapping(entry.index);
    if (!transmit && !IsRpdoMapping(entry.index)) {
        return 0;
    }
    // A mapping changes only while its PDO is invalid (bit 31 of the COB-ID set), and its
    // entries only while sub 0 is 0: a master that skips a step of the procedure would
    // otherwise have the PDO run on a half-written mapping.
    const auto communication = static_cast<std::uint16_t>(entry.index - 0x200);
    if (const ObjectEntry* cob = dictionary_.Find(communication, 1);
        cob != nullptr && (DecodeUnsigned(cob->value) & 0x80000000u) == 0) {
        return abort_code::kUnsupportedAccess;
    }
    // Sub 0 itself is exempt, since writing 0 to it is the step that unlocks the entries.
    if (entry.subindex != 0 && ReadNumber(entry.index, 0, 0) != 0) {
        return abort_code::kUnsupportedAccess;
    }
    // Checks one mapping entry: that the object exists, may be mapped in this direction, and is at
    // least as long as the mapped bits.
    auto check_one = [&](std::uint32_t map) -> std::uint32_t {
        const auto index = static_cast<std::uint16_t>(map >> 16);
        const auto subindex = static_cast<std::uint8_t>(map >> 8);
        const std::size_t bits = map & 0xFF;
        // An all-zero entry is an unused slot. It passes and adds nothing to the total.
        if (map == 0) {
            return 0;
        }
        if (!transmit && index >= 0x0001 && index <= 0x0007) {
            return 0;  // dummy entry of an RPDO: skips that many bits
        }
        const ObjectEntry* target = dictionary_.Find(index, subindex);
        if (target == nullptr) {
            return abort_code::kNoObject;
        }
        // Direction decides the access needed: a TPDO reads its object, an RPDO writes it.
        if (!target->pdo_mappable ||
            (transmit ? !Readable(target->access) : !Writable(target->access))) {
            return abort_code::kNotMappable;
        }
        const std::size_t fixed = FixedSize(target->data_type);
        // Fewer bits than the type has are allowed, because ApplyRpdo widens them again. A type
        // without a fixed size takes any length other than 0.
        if (bits == 0 || (fixed != 0 && bits > fixed * 8)) {
            return abort_code::kNotMappable;
        }
        return 0;
    };
    if (entry.subindex == 0) {
        const std::uint64_t count = DecodeUnsigned(value);
        // Tested before the loop, so the cast of `sub` to 8 bits loses nothing.
        if (count > 64) {
            return abort_code::kValueTooHigh;
        }
        std::size_t total = 0;
        for (std::uint64_t sub = 1; sub <= count; ++sub) {
            const ObjectEntry* map = dictionary_.Find(entry.index, static_cast<std::uint8_t>(sub));
            if (map == nullptr) {
                return abort_code::kValueTooHigh;  // more entries than the object has
            }
            const auto mapping = static_cast<std::uint32_t>(DecodeUnsigned(map->value));
            if (std::uint32_t code = check_one(mapping)) {
                return code;
            }
            total += mapping & 0xFF;
        }
        // Four entries of 16 bits make exactly 64 and pass; a further 8 bits make 72 and are
        // refused. This can only be judged here, where the number of active entries is known.
        return total > 64 ? abort_code::kPdoLengthExceeded : 0;
    }
    return check_one(static_cast<std::uint32_t>(DecodeUnsigned(value)));
}

}  // namespace tavikcan::sim
