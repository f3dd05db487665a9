#include "node/node_core.h"

#include <algorithm>
#include <cstdio>

#include "node/abort_codes.h"
#include "node/data_type.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

constexpr std::chrono::milliseconds kInputPeriod{100};

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

const char* StateName(NmtState state) {
    switch (state) {
        case NmtState::kBootUp:
            return "boot-up";
        case NmtState::kStopped:
            return "stopped";
        case NmtState::kOperational:
            return "operational";
        case NmtState::kPreOperational:
            return "pre-operational";
    }
    return "unknown";
}

bool IsTpdoCommunication(std::uint16_t index) {
    return index >= 0x1800 && index <= 0x19FF;
}
bool IsTpdoMapping(std::uint16_t index) {
    return index >= 0x1A00 && index <= 0x1BFF;
}
bool IsRpdoMapping(std::uint16_t index) {
    return index >= 0x1600 && index <= 0x17FF;
}

// Copies `bits` bits from `source` (starting at bit 0) into `target` at bit `offset`.
void CopyBitsIn(std::vector<std::uint8_t>& target, std::size_t offset,
                std::span<const std::uint8_t> source, std::size_t bits) {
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

std::uint8_t ErrorRegisterBitsFor(std::uint16_t error_code) {
    if (error_code == 0) {
        return 0;
    }
    std::uint8_t bits = 0x01;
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

NodeCore::NodeCore(Setup setup)
    : id_(setup.node_id),
      description_(std::move(setup.description)),
      has_simulated_inputs_(setup.simulated_inputs),
      dictionary_(std::move(setup.dictionary)),
      sdo_(setup.node_id),
      monitored_(setup.monitored) {
    for (std::uint16_t number = 0; number < 512; ++number) {
        if (dictionary_.HasIndex(static_cast<std::uint16_t>(0x1800 + number))) {
            tpdos_.push_back(TpdoRuntime{number, {}, 0, false, {}});
        }
        if (dictionary_.HasIndex(static_cast<std::uint16_t>(0x1400 + number))) {
            rpdos_.push_back(RpdoRuntime{number, {}});
        }
    }
}

// --- Simulator side ---------------------------------------------------------------------

void NodeCore::Attach(std::shared_ptr<NodeSink> sink, SteadyTime now) {
    NodeEmission out;
    std::shared_ptr<NodeSink> target;
    {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        attached_ = true;
        target = sink_;
        if (!offline_) {
            Boot(now, out);
        }
    }
    if (target) {
        target->Emit(id_, std::move(out));
        target->TimersChanged();
    }
}

void NodeCore::Detach() {
    std::lock_guard lock(mutex_);
    sink_.reset();
    attached_ = false;
    heartbeat_next_.reset();
    inputs_next_.reset();
    for (auto& tpdo : tpdos_) {
        tpdo.next_event.reset();
    }
}

void NodeCore::EmitOutsideLock(NodeEmission&& emission, bool timers_changed) {
    std::shared_ptr<NodeSink> sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (!sink) {
        return;  // not on a running bus: nothing to send to
    }
    if (!emission.Empty()) {
        sink->Emit(id_, std::move(emission));
    }
    if (timers_changed) {
        sink->TimersChanged();
    }
}

void NodeCore::Boot(SteadyTime now, NodeEmission& out) {
    sdo_.Reset();
    heartbeat_next_.reset();
    guard_toggle_ = false;
    state_ = NmtState::kBootUp;
    const std::uint8_t boot_up[1] = {0x00};
    out.frames.push_back(MakeFrame(0x700u + id_, boot_up));
    out.log_lines.push_back("node " + Hex(id_, 2) + ": boot-up");
    EnterState(NmtState::kPreOperational, now);
    inputs_next_.reset();
    if (has_simulated_inputs_) {
        inputs_next_ = now + kInputPeriod;
    }
}

void NodeCore::EnterState(NmtState state, SteadyTime now) {
    const bool was_operational = state_ == NmtState::kOperational;
    state_ = state;
    if (!attached_) {
        return;  // timers start when the node joins a running bus
    }
    if (state == NmtState::kOperational && !was_operational) {
        for (auto& tpdo : tpdos_) {
            tpdo.sync_count = 0;
            tpdo.rtr_pending = false;
            tpdo.last_payload.reset();
            ScheduleTpdo(tpdo, now);
        }
    } else if (state != NmtState::kOperational) {
        for (auto& tpdo : tpdos_) {
            tpdo.next_event.reset();
        }
        for (auto& rpdo : rpdos_) {
            rpdo.pending.reset();
        }
    }
    if (state != NmtState::kBootUp && !heartbeat_next_) {
        ScheduleHeartbeat(now);
    }
}

void NodeCore::HandleFrame(const CanFrame& frame, SteadyTime now, NodeEmission& out) {
    std::lock_guard lock(mutex_);
    if (offline_ || !attached_) {
        return;
    }
    HandleFrameLocked(frame, now, out);
    out.timers_changed = out.timers_changed || schedule_changed_;
    schedule_changed_ = false;
}

void NodeCore::HandleFrameLocked(const CanFrame& frame, SteadyTime now, NodeEmission& out) {
    if (frame.extended) {
        // The predefined connection set is 11-bit only; a 29-bit PDO COB-ID is handled
        // below.
    } else if (frame.id == 0x000 && !frame.remote) {
        HandleNmt(frame, now, out);
        return;
    } else if (frame.id == SyncCobId() && !frame.remote) {
        HandleSync(now, out);
        return;
    } else if (frame.id == sdo_.RequestId() && !frame.remote) {
        ++sdo_requests_;
        if (state_ == NmtState::kStopped || silent_) {
            return;  // a stopped node has no SDO; a silent one lets the client time out
        }
        sdo_.Handle(frame, *this, out.frames);
        // What the write caused (an EMCY, say) goes out after the SDO response.
        out.frames.insert(out.frames.end(), sdo_side_effects_.frames.begin(),
                          sdo_side_effects_.frames.end());
        out.log_lines.insert(out.log_lines.end(), sdo_side_effects_.log_lines.begin(),
                             sdo_side_effects_.log_lines.end());
        sdo_side_effects_ = {};
        return;
    }
    if (frame.remote) {
        HandleRemote(frame, out);
        return;
    }
    if (state_ != NmtState::kOperational) {
        return;
    }
    for (auto& rpdo : rpdos_) {
        auto config = ReadPdoConfig(static_cast<std::uint16_t>(0x1400 + rpdo.number),
                                    static_cast<std::uint16_t>(0x1600 + rpdo.number));
        if (config && config->cob_id == frame.id && config->extended == frame.extended) {
            HandleRpdo(rpdo, *config, frame, out);
        }
    }
}

void NodeCore::HandleNmt(const CanFrame& frame, SteadyTime now, NodeEmission& out) {
    if (frame.dlc < 2 || (frame.data[1] != 0 && frame.data[1] != id_)) {
        return;
    }
    const std::uint8_t command = frame.data[0];
    const NmtState before = state_;
    switch (command) {
        case 0x01:
            EnterState(NmtState::kOperational, now);
            break;
        case 0x02:
            EnterState(NmtState::kStopped, now);
            break;
        case 0x80:
            EnterState(NmtState::kPreOperational, now);
            break;
        case 0x81:  // reset node: the whole dictionary back to its defaults
            dictionary_.ResetToDefaults(0x0000, 0xFFFF);
            active_errors_.clear();
            monitor_alarm_ = false;
            out.log_lines.push_back("node " + Hex(id_, 2) + ": reset node");
            Boot(now, out);
            return;
        case 0x82:  // reset communication: the communication area only
            dictionary_.ResetToDefaults(0x1000, 0x1FFF);
            out.log_lines.push_back("node " + Hex(id_, 2) + ": reset communication");
            Boot(now, out);
            return;
        default:
            out.log_lines.push_back("node " + Hex(id_, 2) + ": unknown NMT command " +
                                    Hex(command, 2) + " ignored");
            return;
    }
    if (before != state_) {
        out.log_lines.push_back("node " + Hex(id_, 2) + ": " + StateName(before) + " -> " +
                                StateName(state_));
    }
}

void NodeCore::HandleSync(SteadyTime /*now*/, NodeEmission& out) {
    if (state_ != NmtState::kOperational) {
        return;
    }
    for (auto& rpdo : rpdos_) {
        if (!rpdo.pending) {
            continue;
        }
        auto config = ReadPdoConfig(static_cast<std::uint16_t>(0x1400 + rpdo.number),
                                    static_cast<std::uint16_t>(0x1600 + rpdo.number));
        CanFrame frame = *rpdo.pending;
        rpdo.pending.reset();
        if (config) {
            ApplyRpdo(*config, frame, out);
        }
    }
    for (auto& tpdo : tpdos_) {
        auto config = ReadPdoConfig(static_cast<std::uint16_t>(0x1800 + tpdo.number),
                                    static_cast<std::uint16_t>(0x1A00 + tpdo.number));
        if (!config) {
            continue;
        }
        const std::uint8_t type = config->transmission_type;
        if (type == 0) {
            // Acyclic synchronous: sent at a SYNC when the mapped data changed.
            std::size_t bits = 0;
            auto payload = BuildPdoPayload(*config, bits);
            if (!tpdo.last_payload || *tpdo.last_payload != payload) {
                SendTpdo(tpdo, *config, out);
            }
        } else if (type <= 240) {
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
        auto config = ReadPdoConfig(static_cast<std::uint16_t>(0x1800 + tpdo.number),
                                    static_cast<std::uint16_t>(0x1A00 + tpdo.number));
        if (!config || config->cob_id != frame.id || config->extended != frame.extended ||
            !config->rtr_allowed) {
            continue;
        }
        if (config->transmission_type == 252) {
            tpdo.rtr_pending = true;  // sampled and sent at the next SYNC
        } else {
            SendTpdo(tpdo, *config, out);
        }
    }
}

void NodeCore::HandleRpdo(RpdoRuntime& rpdo, const PdoConfig& config, const CanFrame& frame,
                          NodeEmission& out) {
    ++rpdos_received_;
    if (config.transmission_type <= 240) {
        rpdo.pending = frame;  // synchronous: takes effect at the next SYNC
        return;
    }
    ApplyRpdo(config, frame, out);
}

void NodeCore::ApplyRpdo(const PdoConfig& config, const CanFrame& frame, NodeEmission& out) {
    std::size_t total_bits = 0;
    for (std::uint32_t map : config.mapping) {
        total_bits += map & 0xFF;
    }
    if (frame.dlc * 8u < total_bits) {
        // Too short for its mapping: not processed, reported with "PDO not processed
        // due to length error".
        SendEmergency(0x8210, {}, out);
        return;
    }
    std::span<const std::uint8_t> payload(frame.data.data(), frame.dlc);
    std::size_t offset = 0;
    for (std::uint32_t map : config.mapping) {
        const auto index = static_cast<std::uint16_t>(map >> 16);
        const auto subindex = static_cast<std::uint8_t>(map >> 8);
        const std::size_t bits = map & 0xFF;
        ObjectEntry* entry = index >= 0x20 ? dictionary_.Find(index, subindex) : nullptr;
        if (entry != nullptr) {
            std::size_t size = FixedSize(entry->data_type);
            if (size == 0) {
                size = (bits + 7) / 8;
            }
            auto value = CopyBitsOut(payload, offset, bits, size);
            if (IsSignedInteger(entry->data_type) && bits > 0 && bits < size * 8 &&
                ((value[(bits - 1) / 8] >> ((bits - 1) % 8)) & 1) != 0) {
                // Sign-extend a signed value mapped with fewer bits than its type has.
                for (std::size_t bit = bits; bit < size * 8; ++bit) {
                    value[bit / 8] = static_cast<std::uint8_t>(value[bit / 8] | (1u << (bit % 8)));
                }
            }
            StoreValue(*entry, value, out);
        }
        offset += bits;
    }
}

void NodeCore::RunTimers(SteadyTime now, NodeEmission& out) {
    std::lock_guard lock(mutex_);
    if (offline_ || !attached_) {
        return;
    }
    if (heartbeat_next_ && *heartbeat_next_ <= now) {
        const std::uint8_t state[1] = {static_cast<std::uint8_t>(state_)};
        out.frames.push_back(MakeFrame(0x700u + id_, state));
        ++heartbeats_sent_;
        heartbeat_next_.reset();
        ScheduleHeartbeat(now);
    }
    for (auto& tpdo : tpdos_) {
        if (!tpdo.next_event || *tpdo.next_event > now) {
            continue;
        }
        tpdo.next_event.reset();
        auto config = ReadPdoConfig(static_cast<std::uint16_t>(0x1800 + tpdo.number),
                                    static_cast<std::uint16_t>(0x1A00 + tpdo.number));
        if (config && state_ == NmtState::kOperational) {
            SendTpdo(tpdo, *config, out);
        }
        ScheduleTpdo(tpdo, now);
    }
    if (inputs_next_ && *inputs_next_ <= now) {
        if (inputs_changing_) {
            UpdateInputs();
        }
        *inputs_next_ += kInputPeriod;
        if (*inputs_next_ <= now) {
            inputs_next_ = now + kInputPeriod;
        }
    }
}

std::optional<SteadyTime> NodeCore::NextDeadline() const {
    std::lock_guard lock(mutex_);
    if (offline_ || !attached_) {
        return std::nullopt;
    }
    std::optional<SteadyTime> next = heartbeat_next_;
    auto consider = [&next](const std::optional<SteadyTime>& time) {
        if (time && (!next || *time < *next)) {
            next = time;
        }
    };
    for (const auto& tpdo : tpdos_) {
        consider(tpdo.next_event);
    }
    consider(inputs_next_);
    return next;
}

void NodeCore::ScheduleHeartbeat(SteadyTime now) {
    schedule_changed_ = true;
    const std::uint64_t period = ReadNumber(0x1017, 0, 0);
    if (period == 0) {
        heartbeat_next_.reset();
        return;
    }
    heartbeat_next_ = now + std::chrono::milliseconds(period);
}

void NodeCore::ScheduleTpdo(TpdoRuntime& tpdo, SteadyTime now) {
    schedule_changed_ = true;
    tpdo.next_event.reset();
    if (state_ != NmtState::kOperational) {
        return;
    }
    auto config = ReadPdoConfig(static_cast<std::uint16_t>(0x1800 + tpdo.number),
                                static_cast<std::uint16_t>(0x1A00 + tpdo.number));
    if (config && config->transmission_type >= 254 && config->event_timer_ms > 0) {
        tpdo.next_event = now + std::chrono::milliseconds(config->event_timer_ms);
    }
}

void NodeCore::SendTpdo(TpdoRuntime& tpdo, const PdoConfig& config, NodeEmission& out) {
    std::size_t bits = 0;
    auto payload = BuildPdoPayload(config, bits);
    CanFrame frame = MakeFrame(config.cob_id, payload);
    frame.extended = config.extended;
    out.frames.push_back(frame);
    tpdo.last_payload = std::move(payload);
    ++tpdos_sent_;
}

void NodeCore::UpdateInputs() {
    ++input_phase_;
    // A walking bit on the digital inputs, a sawtooth and a triangle on the analog ones.
    if (ObjectEntry* digital = dictionary_.Find(0x6000, 1)) {
        digital->value = EncodeUnsigned(1u << (input_phase_ % 8), FixedSize(digital->data_type));
    }
    const std::int64_t step = static_cast<std::int64_t>(input_phase_ % 80);
    if (ObjectEntry* analog = dictionary_.Find(0x6401, 1)) {
        analog->value = EncodeUnsigned(static_cast<std::uint64_t>(step * 250 - 10000),
                                       FixedSize(analog->data_type));
    }
    if (ObjectEntry* analog = dictionary_.Find(0x6401, 2)) {
        const std::int64_t triangle = step < 40 ? step * 500 : (80 - step) * 500;
        analog->value =
            EncodeUnsigned(static_cast<std::uint64_t>(triangle), FixedSize(analog->data_type));
    }
}

// --- Dictionary access ------------------------------------------------------------------

std::uint64_t NodeCore::ReadNumber(std::uint16_t index, std::uint8_t subindex,
                                   std::uint64_t fallback) const {
    const ObjectEntry* entry = dictionary_.Find(index, subindex);
    if (entry == nullptr || !IsInteger(entry->data_type)) {
        return fallback;
    }
    return DecodeUnsigned(entry->value);
}

std::uint32_t NodeCore::SyncCobId() const {
    return static_cast<std::uint32_t>(ReadNumber(0x1005, 0, 0x80) & 0x7FF);
}

std::optional<std::uint32_t> NodeCore::EmergencyCobId() const {
    const std::uint64_t cob = ReadNumber(0x1014, 0, 0x80u + id_);
    if ((cob & 0x80000000u) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(cob & 0x7FF);
}

std::optional<NodeCore::PdoConfig> NodeCore::ReadPdoConfig(std::uint16_t communication_index,
                                                           std::uint16_t mapping_index) const {
    const ObjectEntry* cob = dictionary_.Find(communication_index, 1);
    if (cob == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t cob_id = DecodeUnsigned(cob->value);
    if ((cob_id & 0x80000000u) != 0) {
        return std::nullopt;  // PDO not valid
    }
    PdoConfig config;
    config.extended = (cob_id & 0x20000000u) != 0;
    config.cob_id = static_cast<std::uint32_t>(cob_id & (config.extended ? 0x1FFFFFFFu : 0x7FFu));
    config.rtr_allowed = (cob_id & 0x40000000u) == 0;
    config.transmission_type = static_cast<std::uint8_t>(ReadNumber(communication_index, 2, 255));
    config.event_timer_ms = static_cast<std::uint16_t>(ReadNumber(communication_index, 5, 0));
    const std::uint64_t count = std::min<std::uint64_t>(ReadNumber(mapping_index, 0, 0), 64);
    for (std::uint64_t sub = 1; sub <= count; ++sub) {
        const std::uint64_t map = ReadNumber(mapping_index, static_cast<std::uint8_t>(sub), 0);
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
    bits = std::min<std::size_t>(bits, 64);
    std::vector<std::uint8_t> payload((bits + 7) / 8);
    std::size_t offset = 0;
    for (std::uint32_t map : config.mapping) {
        const std::size_t length = map & 0xFF;
        if (offset + length > 64) {
            break;
        }
        const ObjectEntry* entry = dictionary_.Find(static_cast<std::uint16_t>(map >> 16),
                                                    static_cast<std::uint8_t>(map >> 8));
        if (entry != nullptr) {
            CopyBitsIn(payload, offset, entry->value, length);
        }
        offset += length;
    }
    return payload;
}

CanFrame NodeCore::MakeFrame(std::uint32_t id, std::span<const std::uint8_t> data) const {
    CanFrame frame;
    frame.id = id;
    frame.dlc = static_cast<std::uint8_t>(std::min<std::size_t>(data.size(), 8));
    std::copy_n(data.begin(), frame.dlc, frame.data.begin());
    return frame;
}

std::uint32_t NodeCore::ReadForUpload(std::uint16_t index, std::uint8_t subindex,
                                      std::vector<std::uint8_t>& value) {
    if (std::uint32_t code = dictionary_.CheckExists(index, subindex)) {
        return code;
    }
    const ObjectEntry& entry = *dictionary_.Find(index, subindex);
    if (!Readable(entry.access)) {
        return abort_code::kWriteOnly;
    }
    value = entry.value;
    return 0;
}

std::uint32_t NodeCore::CheckDownload(std::uint16_t index, std::uint8_t subindex,
                                      std::optional<std::size_t> size, std::size_t& capacity,
                                      std::size_t& fixed_size) {
    if (std::uint32_t code = dictionary_.CheckExists(index, subindex)) {
        return code;
    }
    const ObjectEntry& entry = *dictionary_.Find(index, subindex);
    if (!Writable(entry.access)) {
        return abort_code::kReadOnly;
    }
    fixed_size = FixedSize(entry.data_type);
    capacity = fixed_size != 0 ? fixed_size : entry.capacity;
    if (size) {
        if (fixed_size != 0 && *size < fixed_size) {
            return abort_code::kLengthTooLow;
        }
        if (*size > capacity) {
            return abort_code::kLengthTooHigh;
        }
    }
    return 0;
}

std::uint32_t NodeCore::WriteFromDownload(std::uint16_t index, std::uint8_t subindex,
                                          std::span<const std::uint8_t> value) {
    ObjectEntry* entry = dictionary_.Find(index, subindex);
    if (entry == nullptr) {
        return dictionary_.CheckExists(index, subindex);
    }
    if (std::uint32_t code = dictionary_.CheckValue(*entry, value, true)) {
        return code;
    }
    if (index == 0x1003 && subindex == 0 && !value.empty() && value[0] != 0) {
        return abort_code::kInvalidValue;  // the error history can only be cleared
    }
    if (std::uint32_t code = ValidateMappingWrite(*entry, value)) {
        return code;
    }
    // The frames an accepted write causes (an EMCY from a monitored object) are sent
    // after the SDO response, through the node's sink.
    StoreValue(*entry, value, sdo_side_effects_);
    return 0;
}

std::uint32_t NodeCore::ValidateMappingWrite(const ObjectEntry& entry,
                                             std::span<const std::uint8_t> value) const {
    const bool transmit = IsTpdoMapping(entry.index);
    if (!transmit && !IsRpdoMapping(entry.index)) {
        return 0;
    }
    auto check_one = [&](std::uint32_t map) -> std::uint32_t {
        const auto index = static_cast<std::uint16_t>(map >> 16);
        const auto subindex = static_cast<std::uint8_t>(map >> 8);
        const std::size_t bits = map & 0xFF;
        if (map == 0) {
            return 0;
        }
        if (!transmit && index >= 0x0001 && index <= 0x0007) {
            return 0;  // dummy entry of an RPDO: skips that many bits
        }
        const ObjectEntry* target = dictionary_.Find(index, subindex);
        if (target == nullptr || !target->pdo_mappable ||
            (transmit ? !Readable(target->access) : !Writable(target->access))) {
            return abort_code::kNotMappable;
        }
        const std::size_t fixed = FixedSize(target->data_type);
        if (bits == 0 || (fixed != 0 && bits > fixed * 8)) {
            return abort_code::kNotMappable;
        }
        return 0;
    };
    if (entry.subindex == 0) {
        const std::uint64_t count = DecodeUnsigned(value);
        if (count > 64) {
            return abort_code::kValueTooHigh;
        }
        std::size_t total = 0;
        for (std::uint64_t sub = 1; sub <= count; ++sub) {
            const ObjectEntry* map = dictionary_.Find(entry.index, static_cast<std::uint8_t>(sub));
            if (map == nullptr) {
                return abort_code::kValueTooHigh;
            }
            const auto mapping = static_cast<std::uint32_t>(DecodeUnsigned(map->value));
            if (std::uint32_t code = check_one(mapping)) {
                return code;
            }
            total += mapping & 0xFF;
        }
        return total > 64 ? abort_code::kPdoLengthExceeded : 0;
    }
    return check_one(static_cast<std::uint32_t>(DecodeUnsigned(value)));
}

void NodeCore::StoreValue(ObjectEntry& entry, std::span<const std::uint8_t> value,
                          NodeEmission& out) {
    entry.value.assign(value.begin(), value.end());
    AfterWrite(entry, out);
}

void NodeCore::AfterWrite(const ObjectEntry& entry, NodeEmission& out) {
    const SteadyTime now = std::chrono::steady_clock::now();
    if (entry.index == 0x1017 && entry.subindex == 0 && state_ != NmtState::kBootUp && attached_) {
        ScheduleHeartbeat(now);
    }
    if (IsTpdoCommunication(entry.index) || IsTpdoMapping(entry.index)) {
        const auto number = static_cast<std::uint16_t>(
            IsTpdoCommunication(entry.index) ? entry.index - 0x1800 : entry.index - 0x1A00);
        for (auto& tpdo : tpdos_) {
            if (tpdo.number == number && attached_) {
                ScheduleTpdo(tpdo, now);
            }
        }
    }
    if (entry.index == 0x1003 && entry.subindex == 0) {
        // Writing 0 clears the error history.
        for (std::uint8_t sub = 1; sub != 0; ++sub) {
            ObjectEntry* field = dictionary_.Find(0x1003, sub);
            if (field == nullptr) {
                break;
            }
            std::fill(field->value.begin(), field->value.end(), 0);
        }
    }
    CheckMonitor(entry, out);
}

void NodeCore::CheckMonitor(const ObjectEntry& entry, NodeEmission& out) {
    if (!monitored_ || entry.index != monitored_->index || entry.subindex != monitored_->subindex) {
        return;
    }
    std::int64_t value = 0;
    if (IsSignedInteger(entry.data_type)) {
        value = DecodeSigned(entry.value);
    } else if (IsUnsignedInteger(entry.data_type)) {
        const std::uint64_t raw = DecodeUnsigned(entry.value);
        value = raw > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                            : static_cast<std::int64_t>(raw);
    } else if (IsReal(entry.data_type)) {
        value = static_cast<std::int64_t>(DecodeReal(entry.data_type, entry.value));
    } else {
        return;
    }
    const bool over = value > monitored_->threshold;
    if (over && !monitor_alarm_) {
        monitor_alarm_ = true;
        active_errors_[monitored_->emcy_code] =
            static_cast<std::uint8_t>(monitored_->error_register_bits | 0x01);
        UpdateErrorRegister();
        RecordErrorHistory(monitored_->emcy_code);
        out.log_lines.push_back("node " + Hex(id_, 2) + ": " + Hex(entry.index, 4) + "sub" +
                                Hex(entry.subindex, 1) + " = " + std::to_string(value) + " above " +
                                std::to_string(monitored_->threshold) + ": emergency " +
                                Hex(monitored_->emcy_code, 4));
        SendEmergency(monitored_->emcy_code, {}, out);
    } else if (!over && monitor_alarm_) {
        monitor_alarm_ = false;
        active_errors_.erase(monitored_->emcy_code);
        UpdateErrorRegister();
        out.log_lines.push_back("node " + Hex(id_, 2) + ": " + Hex(entry.index, 4) + "sub" +
                                Hex(entry.subindex, 1) + " back to normal: error reset");
        SendEmergency(0x0000, {}, out);
    }
}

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
    while (fields < 254 &&
           dictionary_.Find(0x1003, static_cast<std::uint8_t>(fields + 1)) != nullptr) {
        ++fields;
    }
    if (fields == 0) {
        return;
    }
    // Newest first: shift the older entries down by one.
    for (std::uint8_t sub = fields; sub > 1; --sub) {
        dictionary_.Find(0x1003, sub)->value =
            dictionary_.Find(0x1003, static_cast<std::uint8_t>(sub - 1))->value;
    }
    ObjectEntry* newest = dictionary_.Find(0x1003, 1);
    newest->value = EncodeUnsigned(code, std::max<std::size_t>(FixedSize(newest->data_type), 1));
    const std::uint8_t stored = count->value[0];
    count->value[0] = stored < fields ? static_cast<std::uint8_t>(stored + 1) : fields;
}

void NodeCore::SendEmergency(std::uint16_t code, const std::array<std::uint8_t, 5>& data,
                             NodeEmission& out) {
    // Emergencies are only produced in pre-operational and operational.
    if (state_ == NmtState::kStopped || state_ == NmtState::kBootUp || offline_) {
        return;
    }
    auto cob = EmergencyCobId();
    if (!cob) {
        return;
    }
    const auto reg = static_cast<std::uint8_t>(ReadNumber(0x1001, 0, 0));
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

// --- Node handle ------------------------------------------------------------------------

bool NodeCore::HasObject(std::uint16_t index, std::uint8_t subindex) const {
    std::lock_guard lock(mutex_);
    return dictionary_.Find(index, subindex) != nullptr;
}

std::vector<std::uint8_t> NodeCore::ReadLocal(std::uint16_t index, std::uint8_t subindex) const {
    std::lock_guard lock(mutex_);
    if (std::uint32_t code = dictionary_.CheckExists(index, subindex)) {
        throw ObjectAccessError(code, "node " + Hex(id_, 2) + " has no object " + Hex(index, 4) +
                                          "sub" + Hex(subindex, 1));
    }
    return dictionary_.Find(index, subindex)->value;
}

std::uint16_t NodeCore::TypeOf(std::uint16_t index, std::uint8_t subindex) const {
    std::lock_guard lock(mutex_);
    if (std::uint32_t code = dictionary_.CheckExists(index, subindex)) {
        throw ObjectAccessError(code, "node " + Hex(id_, 2) + " has no object " + Hex(index, 4) +
                                          "sub" + Hex(subindex, 1));
    }
    return dictionary_.Find(index, subindex)->data_type;
}

void NodeCore::WriteLocal(std::uint16_t index, std::uint8_t subindex,
                          std::span<const std::uint8_t> value) {
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        ObjectEntry* entry = dictionary_.Find(index, subindex);
        const std::string name =
            "node " + Hex(id_, 2) + " object " + Hex(index, 4) + "sub" + Hex(subindex, 1);
        if (entry == nullptr) {
            throw ObjectAccessError(dictionary_.CheckExists(index, subindex),
                                    name + " does not exist");
        }
        if (std::uint32_t code = dictionary_.CheckValue(*entry, value, false)) {
            throw ObjectAccessError(
                code, name + ": value of " + std::to_string(value.size()) + " bytes does not fit");
        }
        StoreValue(*entry, value, out);
    }
    EmitOutsideLock(std::move(out), true);
}

NmtState NodeCore::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void NodeCore::SetStateLocal(NmtState state) {
    {
        std::lock_guard lock(mutex_);
        EnterState(state, std::chrono::steady_clock::now());
    }
    EmitOutsideLock({}, true);
}

void NodeCore::SetSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

bool NodeCore::Silent() const {
    std::lock_guard lock(mutex_);
    return silent_;
}

void NodeCore::SetOffline(bool offline) {
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        if (offline_ == offline) {
            return;
        }
        offline_ = offline;
        if (offline) {
            out.log_lines.push_back("node " + Hex(id_, 2) + ": offline");
        } else if (attached_) {
            Boot(std::chrono::steady_clock::now(), out);
        }
    }
    EmitOutsideLock(std::move(out), true);
}

bool NodeCore::Offline() const {
    std::lock_guard lock(mutex_);
    return offline_;
}

void NodeCore::AbortNextTransfer(std::uint32_t abort_code) {
    std::lock_guard lock(mutex_);
    sdo_.AbortNextRequest(abort_code);
}

void NodeCore::TriggerEmergency(std::uint16_t error_code, const std::array<std::uint8_t, 5>& data) {
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        if (error_code != 0) {
            active_errors_[error_code] = ErrorRegisterBitsFor(error_code);
            RecordErrorHistory(error_code);
        } else {
            active_errors_.clear();
            monitor_alarm_ = false;
        }
        UpdateErrorRegister();
        out.log_lines.push_back("node " + Hex(id_, 2) + ": emergency " + Hex(error_code, 4));
        SendEmergency(error_code, data, out);
    }
    EmitOutsideLock(std::move(out), false);
}

void NodeCore::ClearEmergency() {
    TriggerEmergency(0x0000, {});
}

void NodeCore::SetMonitoredObject(const MonitoredObject& monitored) {
    std::lock_guard lock(mutex_);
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

void NodeCore::SetInputsChanging(bool changing) {
    std::lock_guard lock(mutex_);
    inputs_changing_ = changing;
}

}  // namespace tavikcan::sim
