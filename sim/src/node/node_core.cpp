// A node's life on the bus: joining it, NMT, heartbeat, timers, and its handle's calls.

#include "node/node_core.h"

#include <algorithm>

#include "node/abort_codes.h"
#include "node/data_type.h"
#include "node/node_text.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

// Runs one simulated CANopen slave as a state machine guarded by mutex_. Bus frames enter through
// HandleFrame and due deadlines through RunTimers; both change the state and append frames and log
// lines to a NodeEmission that the caller delivers. Handle calls change the same state, and those
// with something to report pass it through EmitOutsideLock once the lock is released. Until Attach
// has booted the node, frames and timers are ignored, and Detach returns it to that condition. PDO
// settings, the SYNC identifier and the lock-free frame filter are cached from the dictionary, so
// RefreshCommunication has to follow changes to those objects.
constexpr std::chrono::milliseconds kInputPeriod{100};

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
    // Reached only for a value outside the cases above, such as a number cast to NmtState.
    return "unknown";
}

}  // namespace

NodeCore::NodeCore(Setup setup)
    : id_(setup.node_id),
      bus_key_(setup.bus_key),
      description_(std::move(setup.description)),
      has_simulated_inputs_(setup.simulated_inputs),
      dictionary_(std::move(setup.dictionary)),
      sdo_(setup.node_id),
      monitored_(setup.monitored),
      lss_(setup.node_id, setup.bit_rate),
      dictionary_for_id_(std::move(setup.dictionary_for_id)),
      lss_store_(std::move(setup.lss_store)),
      explicit_rate_(setup.bit_rate.value_or(0)) {
    if (setup.node_id == kUnconfiguredNodeId) {
        state_ = NmtState::kBootUp;  // initialising until it has an id
    }
    // A PDO gets its runtime entry here if its communication object exists: 0x1805 present gives a
    // TPDO with number 5. RefreshCommunication later re-reads the configurations of these entries
    // but adds none.
    for (std::uint16_t number = 0; number < 512; ++number) {
        if (dictionary_.HasIndex(static_cast<std::uint16_t>(0x1800 + number))) {
            TpdoRuntime tpdo;
            tpdo.number = number;
            tpdos_.push_back(std::move(tpdo));
        }
        if (dictionary_.HasIndex(static_cast<std::uint16_t>(0x1400 + number))) {
            RpdoRuntime rpdo;
            rpdo.number = number;
            rpdos_.push_back(std::move(rpdo));
        }
    }
    RefreshCommunication();
}

void NodeCore::RefreshCommunication() {
    // A null result marks the PDO as not valid, and the frame and timer paths test for it before
    // using the configuration.
    auto read = [this](std::uint16_t communication, std::uint16_t mapping) -> PdoConfigPtr {
        auto config = ReadPdoConfig(communication, mapping);
        return config ? std::make_shared<const PdoConfig>(std::move(*config)) : nullptr;
    };
    for (auto& rpdo : rpdos_) {
        rpdo.config = read(static_cast<std::uint16_t>(0x1400 + rpdo.number),
                           static_cast<std::uint16_t>(0x1600 + rpdo.number));
    }
    for (auto& tpdo : tpdos_) {
        tpdo.config = read(static_cast<std::uint16_t>(0x1800 + tpdo.number),
                           static_cast<std::uint16_t>(0x1A00 + tpdo.number));
    }
    // The mask keeps the 11-bit identifier and drops the flag bits above it: 0x40000080 becomes
    // 0x080.
    sync_cob_id_ = static_cast<std::uint32_t>(ReadNumber(0x1005, 0, 0x80) & 0x7FF);

    // The set is built in a local array and then stored word by word. Clearing filter_ in place
    // would let MayConcern, which takes no lock, briefly miss an identifier that stays in the set.
    std::array<std::uint32_t, 2048 / 32> bits{};
    auto add = [&bits](std::uint32_t id) {
        // Word and bit position must match the lookup in MayConcern. For node 10 the guarding
        // identifier 0x70A is 1802, which is bit 10 of word 56.
        bits[(id & 0x7FF) / 32] |= std::uint32_t{1} << (id % 32);
    };
    add(0x000);  // NMT
    add(sync_cob_id_);
    add(sdo_.RequestId());
    add(0x700u + id_);  // node guarding
    add(kLssMasterId);
    for (const auto& rpdo : rpdos_) {
        // 29-bit identifiers are left out because MayConcern lets every extended frame through,
        // and masking one to 11 bits would mark an unrelated identifier.
        if (rpdo.config && !rpdo.config->extended) {
            add(rpdo.config->cob_id);
        }
    }
    for (const auto& tpdo : tpdos_) {
        if (tpdo.config && !tpdo.config->extended) {
            add(tpdo.config->cob_id);  // remote requests
        }
    }
    for (std::size_t word = 0; word < bits.size(); ++word) {
        filter_[word].store(bits[word], std::memory_order_release);
    }
}

// --- Simulator side ---------------------------------------------------------------------

void NodeCore::Attach(std::shared_ptr<NodeSink> sink, SteadyTime now) {
    // Output is collected under the lock and handed over after it. The local copy of the sink
    // keeps it alive even if Detach runs in between.
    NodeEmission out;
    std::shared_ptr<NodeSink> target;
    {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        attached_ = true;
        target = sink_;
        // A node that is offline only records the sink here; SetOffline(false) boots it later
        // because attached_ is already set.
        if (!offline_) {
            Boot(now, out);
            if (start_state_ != NmtState::kPreOperational && Configured()) {
                // Started before the master came: it is in that state already.
                EnterState(start_state_, now);
                out.log_lines.push_back("node " + Hex(id_, 2) + ": starts " +
                                        StateName(start_state_));
            }
        }
        // Boot queues its frame without looking at muting, so a muted node's boot-up message is
        // removed here while its log lines stay.
        DropUnsendable(out, 0);
    }
    if (target) {
        target->Emit(*this, std::move(out));
        target->TimersChanged();
    }
}

// Leaves the NMT state as it is. With attached_ false, EnterState can still change the state but
// arms no timers, and the next Attach boots the node again unless it is offline.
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

// Must be called without mutex_ held, since it locks it itself and std::mutex is not recursive.
// The sink is called after unlocking so that it can come back into the node, for instance to ask
// for NextDeadline.
void NodeCore::EmitOutsideLock(NodeEmission&& emission, bool timers_changed) {
    std::shared_ptr<NodeSink> sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
        DropUnsendable(emission, 0);
    }
    if (!sink) {
        return;  // not on a running bus: nothing to send to
    }
    if (!emission.Empty()) {
        sink->Emit(*this, std::move(emission));
    }
    if (timers_changed) {
        sink->TimersChanged();
    }
}

// The common path for joining the bus, both NMT resets and coming back online. The caller must
// already have applied any new node id and dictionary defaults, because the identifier and the
// heartbeat period are read here.
void NodeCore::Boot(SteadyTime now, NodeEmission& out) {
    sdo_.Reset();
    // EnterState starts a heartbeat only when no deadline is set, so clearing the old one makes
    // the first heartbeat come a full period after this boot.
    heartbeat_next_.reset();
    guard_toggle_ = false;
    state_ = NmtState::kBootUp;
    if (id_ == kUnconfiguredNodeId) {
        // No id, no boot-up: it stays initialising, with LSS only, until it gets one.
        for (auto& tpdo : tpdos_) {
            tpdo.next_event.reset();
        }
        schedule_changed_ = true;
        return;
    }
    heartbeat_stops_at_.reset();  // a reset revives a heartbeat that stopped after the start
    if (heartbeat_suppressed_) {
        out.log_lines.push_back("node " + Hex(id_, 2) +
                                ": boot-up (not sent: its heartbeat is suppressed)");
    } else {
        // A boot-up message uses the heartbeat identifier with a zero state byte: node 0x0A sends
        // 0x70A with data 00.
        const std::uint8_t boot_up[1] = {0x00};
        out.frames.push_back(MakeFrame(0x700u + id_, boot_up));
        out.log_lines.push_back("node " + Hex(id_, 2) + ": boot-up");
    }
    EnterState(NmtState::kPreOperational, now);
    inputs_next_.reset();
    if (has_simulated_inputs_) {
        inputs_next_ = now + kInputPeriod;
    }
}

// A repeated change to operational takes neither PDO branch, so running event timers and SYNC
// counts are not disturbed. Only a real transition into operational restarts them.
void NodeCore::EnterState(NmtState state, SteadyTime now) {
    const bool was_operational = state_ == NmtState::kOperational;
    state_ = state;
    if (!attached_) {
        return;  // timers start when the node joins a running bus
    }
    if (state == NmtState::kOperational && !was_operational && heartbeat_stop_delay_) {
        heartbeat_stops_at_ = now + *heartbeat_stop_delay_;
    }
    if (state == NmtState::kOperational && !was_operational) {
        for (auto& tpdo : tpdos_) {
            tpdo.sync_count = 0;
            tpdo.rtr_pending = false;
            tpdo.last_payload.reset();
            ScheduleTpdo(tpdo, now);
        }
    } else if (state != NmtState::kOperational) {
        // Outside operational no PDO may go out or take effect. Dropping the waiting synchronous
        // RPDOs keeps an old frame from being applied at a SYNC after the node is operational
        // again.
        for (auto& tpdo : tpdos_) {
            tpdo.next_event.reset();
        }
        for (auto& rpdo : rpdos_) {
            rpdo.pending.reset();
        }
    }
    // A running heartbeat keeps its deadline across state changes, so switching states neither
    // delays nor repeats it.
    if (state != NmtState::kBootUp && !heartbeat_next_) {
        ScheduleHeartbeat(now);
    }
}

void NodeCore::HandleFrame(const CanFrame& frame, SteadyTime now, NodeEmission& out) {
    std::lock_guard lock(mutex_);
    if (offline_ || !attached_ || rate_resume_at_) {
        return;  // unplugged, or off the bus while it switches its bit rate
    }
    // The caller may pass an emission that already holds frames. Only those added from this
    // position on belong to this node's handling and may be dropped.
    const std::size_t first = out.frames.size();
    HandleFrameLocked(frame, now, out);
    DropUnsendable(out, first);
    // Combined with OR so that a change already noted by the caller is kept. The flag is cleared
    // once reported, or each later frame would make the bus thread ask for deadlines again.
    out.timers_changed = out.timers_changed || schedule_changed_;
    schedule_changed_ = false;
}

// The order of the tests matters: LSS comes first because a node without an id must still answer
// it, and services other than PDO data are dispatched before the operational check.
void NodeCore::HandleFrameLocked(const CanFrame& frame, SteadyTime now, NodeEmission& out) {
    if (!frame.extended && frame.id == kLssMasterId) {
        HandleLss(frame, now, out);
        return;
    }
    if (id_ == kUnconfiguredNodeId) {
        return;  // LSS only until it has an id
    }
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
        // Counted before the checks below, so requests that get no answer are included.
        ++sdo_requests_;
        if (state_ == NmtState::kStopped || silent_ || ignoring_sdo_) {
            return;  // a stopped node has no SDO; a silent one lets the client time out
        }
        // The server calls back into this object's SdoBackend methods while mutex_ is held, so
        // those must not lock it again. What they cause is gathered in sdo_side_effects_.
        sdo_.Handle(frame, *this, out.frames);
        // What the write caused (an EMCY, say) goes out after the SDO response.
        out.frames.insert(out.frames.end(), sdo_side_effects_.frames.begin(),
                          sdo_side_effects_.frames.end());
        out.log_lines.insert(out.log_lines.end(), sdo_side_effects_.log_lines.begin(),
                             sdo_side_effects_.log_lines.end());
        // Emptied after copying, otherwise the next SDO request would send the same frames again.
        sdo_side_effects_ = {};
        return;
    }
    // Comes before the operational check, so HandleRemote gets remote frames in other states too
    // and has to check the state itself where it matters.
    if (frame.remote) {
        HandleRemote(frame, out);
        return;
    }
    if (state_ != NmtState::kOperational) {
        return;
    }
    // The loop does not stop at the first match: two RPDOs configured with the same identifier
    // both receive the frame.
    for (auto& rpdo : rpdos_) {
        if (rpdo.config && rpdo.config->cob_id == frame.id &&
            rpdo.config->extended == frame.extended) {
            const PdoConfigPtr config = rpdo.config;  // kept while its writes refresh
            HandleRpdo(rpdo, *config, frame, out);
        }
    }
}

void NodeCore::HandleNmt(const CanFrame& frame, SteadyTime now, NodeEmission& out) {
    // The second byte addresses a node, with 0 meaning all of them: data 02 0A stops only node 10,
    // data 02 00 stops every node. Frames shorter than two bytes are ignored.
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
            // The order here is needed: the new id first, so that the reset restores defaults
            // belonging to it, then the refresh that reads them, and Boot last to announce the
            // node under the new id.
            if (lss_.PendingNodeId() != id_) {
                ApplyNodeId(lss_.PendingNodeId(), out);
            }
            dictionary_.ResetToDefaults(0x0000, 0xFFFF);
            RefreshCommunication();
            active_errors_.clear();
            monitor_alarm_ = false;
            out.log_lines.push_back("node " + Hex(id_, 2) + ": reset node");
            Boot(now, out);
            return;
        case 0x82:  // reset communication: the communication area only
            if (lss_.PendingNodeId() != id_) {
                ApplyNodeId(lss_.PendingNodeId(), out);  // a pending LSS id takes effect
            }
            // Objects from 0x2000 up keep their values, such as the simulated inputs at 0x6000 and
            // 0x6401. Active errors and the monitor alarm are also left alone, unlike in a node
            // reset.
            dictionary_.ResetToDefaults(0x1000, 0x1FFF);
            RefreshCommunication();
            out.log_lines.push_back("node " + Hex(id_, 2) + ": reset communication");
            Boot(now, out);
            return;
        default:
            out.log_lines.push_back("node " + Hex(id_, 2) + ": unknown NMT command " +
                                    Hex(command, 2) + " ignored");
            return;
    }
    // Repeating the current state logs nothing. The resets return earlier because Boot writes its
    // own log line.
    if (before != state_) {
        out.log_lines.push_back("node " + Hex(id_, 2) + ": " + StateName(before) + " -> " +
                                StateName(state_));
    }
}

void NodeCore::RunTimers(SteadyTime now, NodeEmission& out) {
    std::lock_guard lock(mutex_);
    if (offline_ || !attached_) {
        return;
    }
    const std::size_t first = out.frames.size();
    RunTimersLocked(now, out);
    DropUnsendable(out, first);
}

// Only frames are removed; log lines still report what the node did. With first = 2 and five
// frames in `out`, a muted node keeps the first two.
void NodeCore::DropUnsendable(NodeEmission& out, std::size_t first) const {
    if (out.frames.size() <= first) {
        return;
    }
    if (muted_ || rate_resume_at_) {
        out.frames.resize(first);
    } else if (id_ == kUnconfiguredNodeId) {
        out.frames.erase(
            std::remove_if(
                out.frames.begin() + static_cast<std::ptrdiff_t>(first), out.frames.end(),
                [](const CanFrame& frame) { return frame.extended || frame.id != kLssSlaveId; }),
            out.frames.end());
    }
}

void NodeCore::RunTimersLocked(SteadyTime now, NodeEmission& out) {
    // The switch is handled before the end of the silence, so a late call that finds both due
    // still runs them in order.
    if (rate_switch_at_ && *rate_switch_at_ <= now) {
        rate_switch_at_.reset();
        FinishBitRateSwitch(out);
    }
    // Clearing this deadline lets frames through HandleFrame and DropUnsendable again. Doing it
    // before the heartbeat check means a heartbeat due in the same call can go out.
    if (rate_resume_at_ && *rate_resume_at_ <= now) {
        rate_resume_at_.reset();
        out.log_lines.push_back("node " + Hex(id_, 2) + ": back on the bus after the switch");
    }
    if (heartbeat_next_ && *heartbeat_next_ <= now) {
        // A withheld heartbeat is still rescheduled below, so lifting the suppression needs no
        // timer change: the next due heartbeat is simply sent.
        if (!HeartbeatWithheld(now)) {
            const std::uint8_t state[1] = {static_cast<std::uint8_t>(state_)};
            out.frames.push_back(MakeFrame(0x700u + id_, state));
            ++heartbeats_sent_;
        }
        heartbeat_next_.reset();
        // The next period counts from now, not from the missed deadline. With a period of 1000 ms,
        // a heartbeat due at 5000 but run at 5030 is followed by one at 6030, with no burst to
        // catch up.
        ScheduleHeartbeat(now);
    }
    for (auto& tpdo : tpdos_) {
        if (!tpdo.next_event || *tpdo.next_event > now) {
            continue;
        }
        tpdo.next_event.reset();
        // Holding its own reference keeps the configuration valid for the whole send, even if
        // tpdo.config is replaced meanwhile.
        const PdoConfigPtr config = tpdo.config;
        if (config && state_ == NmtState::kOperational) {
            SendTpdo(tpdo, *config, out);
        }
        ScheduleTpdo(tpdo, now);
    }
    if (inputs_next_ && *inputs_next_ <= now) {
        // The deadline moves on even while the inputs are frozen, so SetInputsChanging needs no
        // rescheduling.
        if (inputs_changing_) {
            UpdateInputs();
        }
        *inputs_next_ += kInputPeriod;
        // Inputs stay on a 100 ms grid unless a whole step was missed. Due at 1000 and run at
        // 1030, the next is 1100; run at 1250, 1100 is already past and the next becomes 1350.
        if (*inputs_next_ <= now) {
            inputs_next_ = now + kInputPeriod;
        }
    }
}

bool NodeCore::HeartbeatWithheld(SteadyTime now) const {
    return heartbeat_suppressed_ || (heartbeat_stops_at_ && *heartbeat_stops_at_ <= now);
}

// Has to consider each deadline that RunTimersLocked checks, or the bus thread could sleep past
// it. heartbeat_stops_at_ is absent because it only matters when a heartbeat is due. An empty
// result means there is nothing to wait for.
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
    consider(rate_switch_at_);
    consider(rate_resume_at_);
    return next;
}

void NodeCore::ScheduleHeartbeat(SteadyTime now) {
    schedule_changed_ = true;
    // The period is read from the dictionary on each scheduling, so a changed value is picked up
    // here. Zero, also the fallback, turns the heartbeat off.
    const std::uint64_t period = ReadNumber(0x1017, 0, 0);
    if (period == 0) {
        heartbeat_next_.reset();
        return;
    }
    heartbeat_next_ = now + std::chrono::milliseconds(period);
}

void NodeCore::UpdateInputs() {
    ++input_phase_;
    // A walking bit on the digital inputs, a sawtooth and a triangle on the analog ones.
    if (ObjectEntry* digital = dictionary_.Find(0x6000, 1)) {
        // One bit moves up per step and wraps after eight: phase 1 gives 0x02, phase 7 gives 0x80,
        // phase 8 gives 0x01.
        digital->value = EncodeUnsigned(1u << (input_phase_ % 8), FixedSize(digital->data_type));
    }
    // Steps run from 0 to 79, so both analog patterns repeat every 8 seconds at the 100 ms input
    // period.
    const std::int64_t step = static_cast<std::int64_t>(input_phase_ % 80);
    if (ObjectEntry* analog = dictionary_.Find(0x6401, 1)) {
        // Rises from -10000 at step 0 through 0 at step 40 to 9750 at step 79, then jumps back.
        // The cast keeps the two's complement bits of negative values.
        analog->value = EncodeUnsigned(static_cast<std::uint64_t>(step * 250 - 10000),
                                       FixedSize(analog->data_type));
    }
    if (ObjectEntry* analog = dictionary_.Find(0x6401, 2)) {
        // Climbs by 500 to 20000 at step 40 and falls to 500 at step 79, so the wrap to 0 at step
        // 0 continues the slope.
        const std::int64_t triangle = step < 40 ? step * 500 : (80 - step) * 500;
        analog->value =
            EncodeUnsigned(static_cast<std::uint64_t>(triangle), FixedSize(analog->data_type));
    }
}

// --- Dictionary access ------------------------------------------------------------------

CanFrame NodeCore::MakeFrame(std::uint32_t id, std::span<const std::uint8_t> data) const {
    CanFrame frame;
    frame.id = id;
    // Data beyond eight bytes is cut off. The limit is applied before the narrowing cast, since a
    // size of 256 would otherwise turn into 0.
    frame.dlc = static_cast<std::uint8_t>(std::min<std::size_t>(data.size(), 8));
    std::copy_n(data.begin(), frame.dlc, frame.data.begin());
    return frame;
}

// --- Node handle ------------------------------------------------------------------------

NmtState NodeCore::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void NodeCore::SetStateLocal(NmtState state) {
    {
        std::lock_guard lock(mutex_);
        EnterState(state, std::chrono::steady_clock::now());
    }
    // There is nothing to send, but entering a state can arm or clear deadlines, so the bus thread
    // is told to ask again. The scope above ends first because this call takes the same lock.
    EmitOutsideLock({}, true);
}

void NodeCore::SetStartState(NmtState state) {
    // Checked before locking, so a refused state leaves the setting unchanged. Attach applies the
    // value after booting; Boot ignores it, so an NMT reset still ends in pre-operational for a
    // configured node.
    if (state != NmtState::kPreOperational && state != NmtState::kOperational) {
        throw SimulatorError(std::string("a node cannot start ") + StateName(state) +
                             " (pre-operational or operational)");
    }
    std::lock_guard lock(mutex_);
    start_state_ = state;
}

NmtState NodeCore::StartState() const {
    std::lock_guard lock(mutex_);
    return start_state_;
}

void NodeCore::SetHeartbeatSuppressed(bool suppressed) {
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        if (heartbeat_suppressed_ == suppressed) {
            return;
        }
        heartbeat_suppressed_ = suppressed;
        out.log_lines.push_back("node " + Hex(id_, 2) +
                                (suppressed ? ": heartbeat suppressed" : ": heartbeat resumed"));
    }
    EmitOutsideLock(std::move(out), false);
}

bool NodeCore::HeartbeatSuppressed() const {
    std::lock_guard lock(mutex_);
    return heartbeat_suppressed_;
}

void NodeCore::SetHeartbeatStopsAfterStart(std::optional<std::chrono::milliseconds> delay) {
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        // Acts from the next start on: a heartbeat stopped by an earlier setting resumes.
        heartbeat_stop_delay_ = delay;
        // A start here means entering operational. If the node is already operational, the new
        // delay begins to count only after it has left that state and entered it again.
        heartbeat_stops_at_.reset();
        out.log_lines.push_back(
            "node " + Hex(id_, 2) +
            (delay ? ": heartbeat stops " + std::to_string(delay->count()) + " ms after a start"
                   : std::string(": heartbeat no longer stops after a start")));
    }
    EmitOutsideLock(std::move(out), false);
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
        // Repeating the current value must do nothing, because a second "online" call would
        // otherwise boot a running node again.
        if (offline_ == offline) {
            return;
        }
        offline_ = offline;
        if (offline) {
            out.log_lines.push_back("node " + Hex(id_, 2) + ": offline");
        } else if (attached_) {
            // Coming back behaves like a power-up, with a boot-up message and pre-operational as
            // the resulting state for a configured node. The start state is not applied on this
            // path.
            Boot(std::chrono::steady_clock::now(), out);
        }
    }
    EmitOutsideLock(std::move(out), true);
}

bool NodeCore::Offline() const {
    std::lock_guard lock(mutex_);
    return offline_;
}

void NodeCore::SetMuted(bool muted) {
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        if (muted_ == muted) {
            return;
        }
        // Muting acts only in DropUnsendable: the node still receives frames, changes state and
        // runs its timers.
        muted_ = muted;
        out.log_lines.push_back("node " + Hex(id_, 2) + (muted ? ": muted" : ": unmuted"));
    }
    EmitOutsideLock(std::move(out), false);
}

bool NodeCore::Muted() const {
    std::lock_guard lock(mutex_);
    return muted_;
}

void NodeCore::SetIgnoringSdo(bool ignoring) {
    std::lock_guard lock(mutex_);
    ignoring_sdo_ = ignoring;
}

bool NodeCore::IgnoringSdo() const {
    std::lock_guard lock(mutex_);
    return ignoring_sdo_;
}

void NodeCore::AbortNextTransfer(std::uint32_t abort_code) {
    std::lock_guard lock(mutex_);
    sdo_.AbortNextRequest(abort_code);
}

void NodeCore::SetInputsChanging(bool changing) {
    std::lock_guard lock(mutex_);
    inputs_changing_ = changing;
}

LssIdentity NodeCore::Identity() const {
    std::lock_guard lock(mutex_);
    return IdentityLocked();
}

LssState NodeCore::LssSlaveState() const {
    std::lock_guard lock(mutex_);
    return lss_.State();
}

std::uint8_t NodeCore::PendingNodeId() const {
    std::lock_guard lock(mutex_);
    return lss_.PendingNodeId();
}

std::optional<std::uint32_t> NodeCore::PendingBitRate() const {
    std::lock_guard lock(mutex_);
    return lss_.PendingBitRate();
}

std::optional<std::uint32_t> NodeCore::NodeBitRate() const {
    const std::uint32_t rate = ExplicitBitRate();
    // Zero stands for "follows the bus" in the atomic and becomes an empty optional for callers.
    return rate == 0 ? std::nullopt : std::optional(rate);
}

}  // namespace tavikcan::sim
