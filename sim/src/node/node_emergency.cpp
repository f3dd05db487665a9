// Emergencies of a node: on demand and from its monitored object, with the error
// register (0x1001) and the error history (0x1003).

#include "node/node_core.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "node/abort_codes.h"
#include "node/data_type.h"
#include "node/node_text.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

// Errors enter through TriggerEmergency or, after a write, through CheckMonitor, and both keep the
// current ones in active_errors_. The error register is rebuilt from that map, and SendEmergency
// then copies the register into the frame, so the map must change first, the register second and
// the frame come last. New errors also go into the history, whether or not the node's state lets a
// frame out.
std::uint8_t ErrorRegisterBitsFor(std::uint16_t error_code) {
    if (error_code == 0) {
        return 0;
    }
    std::uint8_t bits = 0x01;
    // The top hex digit is the class: 0x2310 gives 0x03 and 0x4210 gives 0x09. Classes without a
    // case keep just the generic bit.
    switch (error_code >> 12) {
        case 0x2:
            bits |= 0x02;
            break;
        case 0x3:
            bits |= 0x04;
            break;
        case 0x4:
            bits |= 0x08;
            break;
        case 0x8:
            // Only part of this class counts: 0x8110 gives 0x11, but 0x8610 stays at 0x01.
            if ((error_code & 0xFF00) == 0x8100 || (error_code & 0xFF00) == 0x8200) {
                bits |= 0x10;
            }
            break;
        case 0xF:
            if ((error_code & 0xFF00) == 0xFF00) {
                bits |= 0x80;
            }
            break;
        default:
            break;
    }
    return bits;
}

// Acts on crossings, not on levels, with monitor_alarm_ remembering the side. With a threshold of
// 80, writing 75, 85, 90 and 80 raises the emergency at 85, does nothing at 90 and resets at 80,
// since only values strictly above count.
void NodeCore::CheckMonitor(const ObjectEntry& entry, NodeEmission& out) {
    if (!monitored_ || entry.index != monitored_->index || entry.subindex != monitored_->subindex) {
        return;
    }
    bool over = false;
    std::string shown;
    if (IsSignedInteger(entry.data_type) || IsUnsignedInteger(entry.data_type)) {
        std::int64_t value = 0;
        if (IsSignedInteger(entry.data_type)) {
            value = DecodeSigned(entry.value);
        } else {
            const std::uint64_t raw = DecodeUnsigned(entry.value);
            // Clamped because a plain cast would turn a huge unsigned value negative and so put it
            // below the threshold.
            value = raw > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                : static_cast<std::int64_t>(raw);
        }
        over = value > monitored_->threshold;
        shown = std::to_string(value);
    } else if (IsReal(entry.data_type)) {
        // Compared as a double: any client may write a REAL far beyond int64 (infinity,
        // 1e30), which no conversion to an integer survives. NaN is never above it.
        const double value = DecodeReal(entry.data_type, entry.value);
        over = value > static_cast<double>(monitored_->threshold);
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        shown = text;
    } else {
        return;
    }
    if (over && !monitor_alarm_) {
        monitor_alarm_ = true;
        active_errors_[monitored_->emcy_code] =
            static_cast<std::uint8_t>(monitored_->error_register_bits | 0x01);
        UpdateErrorRegister();
        RecordErrorHistory(monitored_->emcy_code);
        out.log_lines.push_back("node " + Hex(id_, 2) + ": " + Hex(entry.index, 4) + "sub" +
                                Hex(entry.subindex, 1) + " = " + shown + " above " +
                                std::to_string(monitored_->threshold) + ": emergency " +
                                Hex(monitored_->emcy_code, 4));
        // Last, so that the frame carries the register just updated. The alarm stays set even if
        // no frame could be sent, and is not retried on the next high value.
        SendEmergency(monitored_->emcy_code, {}, out);
    } else if (!over && monitor_alarm_) {
        monitor_alarm_ = false;
        // Other active errors stay, so the register byte sent with this reset can still be
        // nonzero.
        active_errors_.erase(monitored_->emcy_code);
        UpdateErrorRegister();
        out.log_lines.push_back("node " + Hex(id_, 2) + ": " + Hex(entry.index, 4) + "sub" +
                                Hex(entry.subindex, 1) + " back to normal: error reset");
        SendEmergency(0x0000, {}, out);
    }
}

// Rebuilt from scratch because errors share bits. With 0x03 and 0x09 active the register is 0x0B;
// once the first goes it is 0x09, the shared generic bit surviving. The value is set directly, not
// through StoreValue, so CheckMonitor is not entered again.
void NodeCore::UpdateErrorRegister() {
    std::uint8_t bits = 0;
    for (const auto& [code, code_bits] : active_errors_) {
        bits = static_cast<std::uint8_t>(bits | code_bits);
    }
    if (ObjectEntry* reg = dictionary_.Find(0x1001, 0)) {
        reg->value.assign(std::max<std::size_t>(reg->value.size(), 1), 0);
        reg->value[0] = bits;
    }
}

void NodeCore::RecordErrorHistory(std::uint16_t code) {
    ObjectEntry* count = dictionary_.Find(0x1003, 0);
    if (count == nullptr || count->value.empty()) {
        return;
    }
    std::uint8_t fields = 0;
    // Counts the fields present without a gap from subindex 1, at most 254, so the lookups below
    // cannot return null.
    while (fields < 254 &&
           dictionary_.Find(0x1003, static_cast<std::uint8_t>(fields + 1)) != nullptr) {
        ++fields;
    }
    if (fields == 0) {
        return;
    }
    // Newest first: shift the older entries down by one.
    for (std::uint8_t sub = fields; sub > 1; --sub) {
        // Going from the oldest down copies each value before it is overwritten: A, B, C becomes
        // A, A, B, and the new code then replaces the first.
        dictionary_.Find(0x1003, sub)->value =
            dictionary_.Find(0x1003, static_cast<std::uint8_t>(sub - 1))->value;
    }
    ObjectEntry* newest = dictionary_.Find(0x1003, 1);
    newest->value = EncodeUnsigned(code, std::max<std::size_t>(FixedSize(newest->data_type), 1));
    const std::uint8_t stored = count->value[0];
    // Stops at the number of fields: with four, a count of 2 becomes 3 and a count of 4 stays 4,
    // the oldest code having dropped out.
    count->value[0] = stored < fields ? static_cast<std::uint8_t>(stored + 1) : fields;
}

void NodeCore::SendEmergency(std::uint16_t code, const std::array<std::uint8_t, 5>& data,
                             NodeEmission& out, std::optional<std::uint8_t> error_register) {
    // Emergencies are only produced in pre-operational and operational.
    if (state_ == NmtState::kStopped || state_ == NmtState::kBootUp || offline_) {
        return;
    }
    auto cob = EmergencyCobId();
    if (!cob) {
        return;
    }
    const auto reg = error_register.value_or(static_cast<std::uint8_t>(ReadNumber(0x1001, 0, 0)));
    const std::uint8_t payload[8] = {static_cast<std::uint8_t>(code),
                                     static_cast<std::uint8_t>(code >> 8),
                                     reg,
                                     data[0],
                                     data[1],
                                     data[2],
                                     data[3],
                                     data[4]};
    out.frames.push_back(MakeFrame(*cob, payload));
    ++emergencies_sent_;
}

void NodeCore::TriggerEmergency(std::uint16_t error_code, const std::array<std::uint8_t, 5>& data,
                                std::optional<std::uint8_t> error_register) {
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        if (error_code != 0) {
            active_errors_[error_code] = error_register.value_or(ErrorRegisterBitsFor(error_code));
            RecordErrorHistory(error_code);
        } else {
            active_errors_.clear();
            monitor_alarm_ = false;
        }
        UpdateErrorRegister();
        out.log_lines.push_back("node " + Hex(id_, 2) + ": emergency " + Hex(error_code, 4));
        SendEmergency(error_code, data, out, error_register);
    }
    EmitOutsideLock(std::move(out), false);
}

void NodeCore::ClearEmergency() {
    TriggerEmergency(0x0000, {}, std::nullopt);
}

void NodeCore::SetMonitoredObject(const MonitoredObject& monitored) {
    std::lock_guard lock(mutex_);
    // Must run before monitored_ is replaced, as the old code is needed to take its bits out of
    // the register. No reset frame is sent, and the new object is first compared when it is next
    // written.
    if (monitored_ && monitor_alarm_) {
        active_errors_.erase(monitored_->emcy_code);
        UpdateErrorRegister();
    }
    monitored_ = monitored;
    monitor_alarm_ = false;
}

std::optional<MonitoredObject> NodeCore::GetMonitoredObject() const {
    std::lock_guard lock(mutex_);
    return monitored_;
}

// Bit 31 marks the COB-ID as not valid, which turns emergency frames off. Without a usable 0x1014
// the default applies, 0x85 for node 5.
std::optional<std::uint32_t> NodeCore::EmergencyCobId() const {
    const std::uint64_t cob = ReadNumber(0x1014, 0, 0x80u + id_);
    if ((cob & 0x80000000u) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(cob & 0x7FF);
}

}  // namespace tavikcan::sim
