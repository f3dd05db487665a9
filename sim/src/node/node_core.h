#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lss/lss_slave.h"
#include "node/object_dictionary.h"
#include "node/sdo_server.h"
#include "tavikcan/sim/can_frame.h"
#include "tavikcan/sim/device_identity.h"
#include "tavikcan/sim/lss.h"
#include "tavikcan/sim/node.h"

namespace tavikcan::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

class LssStore;
class NodeCore;

// What a node wants to send and say after handling something.
struct NodeEmission {
    std::vector<CanFrame> frames;
    std::vector<std::string> log_lines;
    // A deadline moved (a new heartbeat period written over SDO, say): the bus thread must
    // ask the nodes for their next deadline again.
    bool timers_changed = false;
    // LSS gave the node another node id (it answers on other identifiers now).
    bool node_id_changed = false;
    // The node switched its bit rate (LSS activate bit timing): the bus may follow.
    bool bit_rate_switched = false;
    bool Empty() const { return frames.empty() && log_lines.empty(); }
};

// Where a node's spontaneous output goes (frames it sends because of a call on its
// handle): the running simulator's bus. Called without the node's lock held.
class NodeSink {
  public:
    virtual ~NodeSink() = default;
    virtual void Emit(const NodeCore& node, NodeEmission&& emission) = 0;
    // The node's timers changed (a new heartbeat period, say): the bus thread should ask
    // for the next deadline again.
    virtual void TimersChanged() = 0;
};

// One simulated CANopen slave. The thread holding the bus's turn (the bus thread, or the
// bridge's I/O thread delivering a client's frames) feeds it frames and runs its timers,
// never two at once; the public Node handle reaches it from any thread. One mutex guards all state;
// no callback or sink is called while it is held.
class NodeCore : private SdoBackend {
  public:
    struct Setup {
        std::uint8_t node_id = 0;
        std::string description;
        ObjectDictionary dictionary;
        bool simulated_inputs = false;  // the default I/O device moves its inputs
        std::optional<MonitoredObject> monitored;
        // Tells the node's frames from every other sender's, whatever its node id; unique
        // per simulator.
        std::uint64_t bus_key = 0;
        // The dictionary the node would have with another node id, for the defaults that
        // depend on it (COB-IDs) when LSS changes the id; none: they stay.
        std::function<ObjectDictionary(std::uint8_t node_id)> dictionary_for_id;
        // Where LSS store configuration writes; none: "store not supported".
        std::shared_ptr<LssStore> lss_store;
        // The bit rate the node runs at (stored by LSS); none: whatever the bus runs at.
        std::optional<std::uint32_t> bit_rate;
    };
    explicit NodeCore(Setup setup);

    // The active node id; kUnconfiguredNodeId while it has none.
    std::uint8_t Id() const { return id_.load(std::memory_order_acquire); }
    bool Configured() const { return Id() != kUnconfiguredNodeId; }
    std::uint64_t BusKey() const { return bus_key_; }
    // The rate the node runs at after an LSS bit-timing switch (or from the store); 0:
    // it runs at whatever the bus runs at. Lock-free, for the thread delivering frames.
    std::uint32_t ExplicitBitRate() const noexcept {
        return explicit_rate_.load(std::memory_order_acquire);
    }
    const std::string& Description() const { return description_; }

    // --- Driven by the simulator (the bus's turn, or Start/Stop on the caller's thread).
    // Connects the node to a running bus and boots it (boot-up message, pre-operational).
    void Attach(std::shared_ptr<NodeSink> sink, SteadyTime now);
    void Detach();
    void HandleFrame(const CanFrame& frame, SteadyTime now, NodeEmission& out);
    // False when HandleFrame would certainly ignore `frame`: an 11-bit id that is none of
    // the node's (NMT, SYNC, its SDO request, node guarding, its valid PDO COB-IDs). Lets
    // the thread holding the bus's turn skip the nodes a frame does not concern without
    // taking their locks, so that a bus of many nodes costs little more per frame than one.
    // Lock-free; any thread. A write that changes the set and a frame sent after it
    // returned are ordered by the bus, so the frame sees the new set.
    bool MayConcern(const CanFrame& frame) const noexcept {
        if (frame.extended) {
            return true;  // 29-bit PDOs are rare: no filter for them
        }
        const std::uint32_t id = frame.id & 0x7FFu;
        return ((filter_[id / 32].load(std::memory_order_acquire) >> (id % 32)) & 1u) != 0;
    }
    void RunTimers(SteadyTime now, NodeEmission& out);
    std::optional<SteadyTime> NextDeadline() const;

    // --- The Node handle's operations (any thread).
    bool HasObject(std::uint16_t index, std::uint8_t subindex) const;
    std::vector<std::uint8_t> ReadLocal(std::uint16_t index, std::uint8_t subindex) const;
    std::uint16_t TypeOf(std::uint16_t index, std::uint8_t subindex) const;
    void WriteLocal(std::uint16_t index, std::uint8_t subindex,
                    std::span<const std::uint8_t> value);
    NmtState State() const;
    void SetStateLocal(NmtState state);
    void SetStartState(NmtState state);
    NmtState StartState() const;
    void SetDeviceIdentity(const DeviceIdentity& identity);
    void RefuseWrites(std::uint16_t index, std::optional<std::uint8_t> subindex,
                      std::uint32_t abort_code);
    void AcceptWrites(std::uint16_t index, std::optional<std::uint8_t> subindex);
    void SetHeartbeatSuppressed(bool suppressed);
    bool HeartbeatSuppressed() const;
    void SetHeartbeatStopsAfterStart(std::optional<std::chrono::milliseconds> delay);
    void SetSilent(bool silent);
    bool Silent() const;
    void SetOffline(bool offline);
    bool Offline() const;
    void SetMuted(bool muted);
    bool Muted() const;
    void SetIgnoringSdo(bool ignoring);
    bool IgnoringSdo() const;
    void AbortNextTransfer(std::uint32_t abort_code);
    // `error_register`: the register the frame carries and the code's bits in 0x1001;
    // none: the bits of the code's class.
    void TriggerEmergency(std::uint16_t error_code, const std::array<std::uint8_t, 5>& data,
                          std::optional<std::uint8_t> error_register);
    void ClearEmergency();
    void SetMonitoredObject(const MonitoredObject& monitored);
    std::optional<MonitoredObject> GetMonitoredObject() const;
    void SetInputsChanging(bool changing);
    LssIdentity Identity() const;
    LssState LssSlaveState() const;
    std::uint8_t PendingNodeId() const;
    std::optional<std::uint32_t> PendingBitRate() const;
    std::optional<std::uint32_t> NodeBitRate() const;

    std::uint64_t SdoRequestsReceived() const { return sdo_requests_.load(); }
    std::uint64_t HeartbeatsSent() const { return heartbeats_sent_.load(); }
    std::uint64_t EmergenciesSent() const { return emergencies_sent_.load(); }
    std::uint64_t TpdosSent() const { return tpdos_sent_.load(); }
    std::uint64_t RpdosReceived() const { return rpdos_received_.load(); }

  private:
    struct PdoConfig {
        std::uint32_t cob_id = 0;
        bool extended = false;
        bool rtr_allowed = true;
        std::uint8_t transmission_type = 255;
        std::uint16_t event_timer_ms = 0;
        std::vector<std::uint32_t> mapping;  // index << 16 | subindex << 8 | bit length
    };
    // Configurations are read from the dictionary when it changes (RefreshCommunication),
    // not per frame. Shared so that a handler can keep the one it works with while a write
    // it causes (an RPDO mapped onto a PDO parameter) replaces it.
    using PdoConfigPtr = std::shared_ptr<const PdoConfig>;
    struct TpdoRuntime {
        std::uint16_t number = 0;  // 0 = TPDO1 (0x1800 / 0x1A00)
        PdoConfigPtr config;       // null: not valid
        std::optional<SteadyTime> next_event;
        std::uint32_t sync_count = 0;
        bool rtr_pending = false;
        std::optional<std::vector<std::uint8_t>> last_payload;
    };
    struct RpdoRuntime {
        std::uint16_t number = 0;         // 0 = RPDO1 (0x1400 / 0x1600)
        PdoConfigPtr config;              // null: not valid
        std::optional<CanFrame> pending;  // synchronous RPDO waiting for SYNC
    };

    // SdoBackend (called by sdo_ with mutex_ held).
    std::uint32_t ReadForUpload(std::uint16_t index, std::uint8_t subindex,
                                std::vector<std::uint8_t>& value) override;
    std::uint32_t CheckDownload(std::uint16_t index, std::uint8_t subindex,
                                std::optional<std::size_t> size, std::size_t& capacity,
                                std::size_t& fixed_size) override;
    std::uint32_t WriteFromDownload(std::uint16_t index, std::uint8_t subindex,
                                    std::span<const std::uint8_t> value) override;

    // Everything below runs with mutex_ held.
    void HandleFrameLocked(const CanFrame& frame, SteadyTime now, NodeEmission& out);
    void RunTimersLocked(SteadyTime now, NodeEmission& out);
    void Boot(SteadyTime now, NodeEmission& out);
    void EnterState(NmtState state, SteadyTime now);
    void HandleNmt(const CanFrame& frame, SteadyTime now, NodeEmission& out);
    void HandleLss(const CanFrame& frame, SteadyTime now, NodeEmission& out);
    // The node's id becomes `id`: its SDO server and the id-dependent defaults follow
    // (the caller resets the communication area and boots).
    void ApplyNodeId(std::uint8_t id, NodeEmission& out);
    // Activate bit timing: silent (sending and hearing nothing) for twice the delay, the
    // switch in the middle.
    void BeginBitRateSwitch(std::chrono::milliseconds delay, SteadyTime now, NodeEmission& out);
    void FinishBitRateSwitch(NodeEmission& out);
    LssIdentity IdentityLocked() const;
    void HandleSync(SteadyTime now, NodeEmission& out);
    void HandleRemote(const CanFrame& frame, NodeEmission& out);
    void HandleRpdo(RpdoRuntime& rpdo, const PdoConfig& config, const CanFrame& frame,
                    NodeEmission& out);
    void ApplyRpdo(const PdoConfig& config, const CanFrame& frame, NodeEmission& out);
    std::uint32_t ValidateMappingWrite(const ObjectEntry& entry,
                                       std::span<const std::uint8_t> value) const;
    // A PDO's COB-ID (sub 1 of 0x1400..0x15FF, 0x1800..0x19FF) as a real node takes it: 0,
    // or abort 0x06090030 for a new identifier while the PDO exists.
    std::uint32_t ValidateCobIdWrite(const ObjectEntry& entry,
                                     std::span<const std::uint8_t> value) const;
    void StoreValue(ObjectEntry& entry, std::span<const std::uint8_t> value, NodeEmission& out);
    void AfterWrite(const ObjectEntry& entry, NodeEmission& out);
    void CheckMonitor(const ObjectEntry& entry, NodeEmission& out);
    // The frame carries `error_register`, or the node's 0x1001 without one.
    void SendEmergency(std::uint16_t code, const std::array<std::uint8_t, 5>& data,
                       NodeEmission& out, std::optional<std::uint8_t> error_register = {});
    // Frames the node cannot send go nowhere: drops what `out` gained from `first` on when
    // it is muted or switching its bit rate, and all but LSS answers while unconfigured.
    void DropUnsendable(NodeEmission& out, std::size_t first) const;
    void RecordErrorHistory(std::uint16_t code);
    void UpdateErrorRegister();
    void SendTpdo(TpdoRuntime& tpdo, const PdoConfig& config, NodeEmission& out);
    void ScheduleHeartbeat(SteadyTime now);
    void ScheduleTpdo(TpdoRuntime& tpdo, SteadyTime now);
    void UpdateInputs();
    // Reads the PDO configurations and the SYNC COB-ID again and rebuilds the frame filter:
    // after any write to 0x1005 or 0x1400..0x1BFF, and after an NMT reset.
    void RefreshCommunication();
    std::optional<PdoConfig> ReadPdoConfig(std::uint16_t communication_index,
                                           std::uint16_t mapping_index) const;
    std::vector<std::uint8_t> BuildPdoPayload(const PdoConfig& config, std::size_t& bits) const;
    std::uint64_t ReadNumber(std::uint16_t index, std::uint8_t subindex,
                             std::uint64_t fallback) const;
    std::uint32_t SyncCobId() const { return sync_cob_id_; }
    std::optional<std::uint32_t> EmergencyCobId() const;
    CanFrame MakeFrame(std::uint32_t id, std::span<const std::uint8_t> data) const;

    void EmitOutsideLock(NodeEmission&& emission, bool timers_changed);
    // Whether a heartbeat (or boot-up message) due at `now` stays unsent: suppressed, or
    // stopped after the start.
    bool HeartbeatWithheld(SteadyTime now) const;
    // Sets an identity value: value and default (an NMT reset keeps it), read-only.
    void SetIdentityEntry(std::uint16_t index, std::uint8_t subindex, std::uint32_t value);

    // Written with mutex_ held (LSS), read anywhere.
    std::atomic<std::uint8_t> id_;
    const std::uint64_t bus_key_;
    const std::string description_;
    const bool has_simulated_inputs_;

    mutable std::mutex mutex_;
    ObjectDictionary dictionary_;
    SdoServer sdo_;
    NmtState state_ = NmtState::kPreOperational;
    bool attached_ = false;
    bool silent_ = false;
    bool offline_ = false;
    bool muted_ = false;
    bool ignoring_sdo_ = false;
    bool guard_toggle_ = false;
    NmtState start_state_ = NmtState::kPreOperational;  // entered after the start's boot-up
    bool heartbeat_suppressed_ = false;
    std::optional<std::chrono::milliseconds> heartbeat_stop_delay_;
    std::optional<SteadyTime> heartbeat_stops_at_;  // armed by entering operational
    // Refused SDO downloads: (index, subindex or -1 for the whole index) -> abort code.
    std::map<std::pair<std::uint16_t, int>, std::uint32_t> write_refusals_;
    std::optional<SteadyTime> heartbeat_next_;
    std::vector<TpdoRuntime> tpdos_;
    std::vector<RpdoRuntime> rpdos_;
    std::uint32_t sync_cob_id_ = 0x80;
    // One bit per 11-bit id (MayConcern); written with mutex_ held, read without. 32-bit
    // words: lock-free on every target, the 32-bit MinGW build among them.
    std::array<std::atomic<std::uint32_t>, 2048 / 32> filter_{};
    std::optional<MonitoredObject> monitored_;
    bool monitor_alarm_ = false;
    std::map<std::uint16_t, std::uint8_t> active_errors_;  // code -> error register bits
    bool inputs_changing_ = true;
    std::optional<SteadyTime> inputs_next_;
    std::uint32_t input_phase_ = 0;
    std::shared_ptr<NodeSink> sink_;
    NodeEmission sdo_side_effects_;  // collected while the SDO server runs
    bool schedule_changed_ = false;  // a deadline moved since the bus thread last asked

    LssSlave lss_;
    std::function<ObjectDictionary(std::uint8_t node_id)> dictionary_for_id_;
    std::shared_ptr<LssStore> lss_store_;
    std::atomic<std::uint32_t> explicit_rate_{0};
    std::optional<SteadyTime> rate_switch_at_;  // activate bit timing: the switch
    std::optional<SteadyTime> rate_resume_at_;  // and the end of the silence after it

    std::atomic<std::uint64_t> sdo_requests_{0};
    std::atomic<std::uint64_t> heartbeats_sent_{0};
    std::atomic<std::uint64_t> emergencies_sent_{0};
    std::atomic<std::uint64_t> tpdos_sent_{0};
    std::atomic<std::uint64_t> rpdos_received_{0};
};

// Error register bits (0x1001) an emergency code sets: always the generic bit, plus the
// bit of the code's class (current, voltage, temperature, communication, manufacturer).
std::uint8_t ErrorRegisterBitsFor(std::uint16_t error_code);

}  // namespace tavikcan::sim
