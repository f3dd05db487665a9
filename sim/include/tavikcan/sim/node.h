/// \file
/// Node: a handle to one simulated CANopen node, and its NMT states.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavikcan/sim/device_identity.h"
#include "tavikcan/sim/lss.h"

namespace tavikcan::sim {

class NodeCore;

/// NMT states as a node reports them in its heartbeat.
enum class NmtState : std::uint8_t {
    kBootUp = 0x00,
    kStopped = 0x04,
    kOperational = 0x05,
    kPreOperational = 0x7F,
};

/// The abort a refused write gets unless told otherwise: data cannot be transferred or
/// stored to the application.
inline constexpr std::uint32_t kDefaultRefusalAbort = 0x08000020;

/// A value of a monitored object above `threshold` raises the emergency `emcy_code`
/// (and sets `error_register_bits` in 0x1001); a value back at or below the threshold
/// sends the "error reset" emergency (code 0000) and clears those bits.
struct MonitoredObject {
    std::uint16_t index = 0;                  ///< the object watched
    std::uint8_t subindex = 0;                ///< its subindex
    std::int64_t threshold = 0;               ///< the largest value that raises no emergency
    std::uint16_t emcy_code = 0x2310;         ///< the emergency raised (default: over-current)
    std::uint8_t error_register_bits = 0x03;  ///< generic + current
};

/// A handle to one simulated CANopen slave node, owned by its Simulator and valid as long
/// as the Simulator lives. Every member is thread-safe and may be called from any thread,
/// before or after Simulator::Start. Frames a call produces (an emergency, say) go onto the
/// bus only while the simulator runs.
class Node {
  public:
    /// A handle of `core`; hosts get handles from the Simulator (AddDefaultNode, GetNode...).
    explicit Node(std::shared_ptr<NodeCore> core);

    /// The node id it has now: kUnconfiguredNodeId while it has none; an LSS master may
    /// give it another one (it takes it on NMT reset communication, or at once when it
    /// had none).
    std::uint8_t Id() const;
    /// Whether it has a node id (1..127).
    bool Configured() const;
    /// "default I/O device" or the EDS file the node was made from.
    std::string Description() const;

    // --- Object dictionary, accessed directly as the device itself would: access rights
    // and limits do not apply, sizes do. Failures raise ObjectAccessError with the abort
    // code an SDO access would get.
    /// Whether the node's dictionary has the entry.
    bool HasObject(std::uint16_t index, std::uint8_t subindex) const;
    /// The entry's bytes, as an SDO upload would give them (access rights do not apply).
    std::vector<std::uint8_t> Read(std::uint16_t index, std::uint8_t subindex) const;
    /// Writes the entry's bytes as the device itself would: sizes apply, access rights and
    /// limits do not. ObjectAccessError with the abort code an SDO download would get.
    void Write(std::uint16_t index, std::uint8_t subindex, std::span<const std::uint8_t> value);
    /// \overload
    void Write(std::uint16_t index, std::uint8_t subindex,
               std::initializer_list<std::uint8_t> value) {
        Write(index, subindex, std::span<const std::uint8_t>(value.begin(), value.size()));
    }
    /// Integer objects (BOOLEAN, INTEGERn, UNSIGNEDn) as numbers; strings as text (UTF-8
    /// for a UNICODE_STRING, which the node holds and serves as UTF-16LE).
    std::uint64_t ReadUnsigned(std::uint16_t index, std::uint8_t subindex) const;
    /// A signed integer object's value (see ReadUnsigned).
    std::int64_t ReadSigned(std::uint16_t index, std::uint8_t subindex) const;
    /// A string object's text (see ReadUnsigned).
    std::string ReadString(std::uint16_t index, std::uint8_t subindex) const;
    /// Writes the value in the object's own width; a value that does not fit raises
    /// ObjectAccessError (0x06090031 / 0x06090032), and so does text for a UNICODE_STRING
    /// that is not valid UTF-8 (0x06090030).
    void WriteUnsigned(std::uint16_t index, std::uint8_t subindex, std::uint64_t value);
    /// A signed value (see WriteUnsigned).
    void WriteSigned(std::uint16_t index, std::uint8_t subindex, std::int64_t value);
    /// A text (see WriteUnsigned).
    void WriteString(std::uint16_t index, std::uint8_t subindex, const std::string& value);

    // --- Network management.
    /// The node's NMT state now.
    NmtState State() const;
    /// Changes the state locally (no frame is sent; the next heartbeat shows it).
    void SetState(NmtState state);
    /// The state the node enters after its boot-up message when the simulator starts:
    /// pre-operational (the default) or operational, for a node a master finds already
    /// started (it started itself, or another master did). Later boots (NMT reset, offline
    /// and back) enter pre-operational, as CANopen says. Set it before Start (on a running
    /// simulator, SetState changes the state now); kBootUp and kStopped raise
    /// SimulatorError.
    void SetStartState(NmtState state);
    /// The state it enters after its boot-up message at Start (see SetStartState).
    NmtState StartState() const;

    // --- What the node is.
    /// Its device type (0x1000) and identity (0x1018), which a boot
    /// master compares with what it expects. The values given replace the node's own for
    /// good (an NMT reset keeps them, as a device keeps what it is) and stay read-only to
    /// SDO clients; LSS addresses the node by the new identity. An entry the node lacks
    /// (an EDS file without 0x1018:04) is added. Before or after Start.
    void SetDeviceIdentity(const DeviceIdentity& identity);

    // --- LSS (CiA 305): every node is an LSS slave.
    /// What LSS addresses it by: 0x1018 sub-indexes 1..4.
    LssIdentity Identity() const;
    /// Where its LSS slave stands (waiting, configuration, ...).
    LssState LssSlaveState() const;
    /// The node id configure node id chose, active after NMT reset communication (or at
    /// the switch to waiting for a node without one); Id() when none was configured.
    std::uint8_t PendingNodeId() const;
    /// The bit rate configure bit timing chose, if any (activate bit timing switches to it).
    std::optional<std::uint32_t> PendingBitRate() const;
    /// The rate the node runs at since an LSS bit-timing switch or from the store; none:
    /// it runs at whatever the bus runs at. A node whose rate differs from the bus's hears
    /// nothing and reaches nobody.
    std::optional<std::uint32_t> BitRate() const;

    // --- Faults.
    /// A silent node ignores SDO requests and remote frames (clients time out) but keeps
    /// producing heartbeats, PDOs and emergencies.
    void SetSilent(bool silent);
    /// Whether it is silent (SetSilent).
    bool Silent() const;
    /// An offline node neither sends nor receives anything, as if unplugged. Back online
    /// it boots again (boot-up message, pre-operational).
    void SetOffline(bool offline);
    /// Whether it is offline (SetOffline).
    bool Offline() const;
    /// A muted node sends no frame at all (no heartbeat, PDO, emergency, SDO answer or
    /// boot-up message) but hears and acts as before: NMT commands change its state, SDO
    /// writes reach its dictionary. Unmuted it carries on where it is, without booting.
    void SetMuted(bool muted);
    /// Whether it is muted (SetMuted).
    bool Muted() const;
    /// A node that ignores SDO answers no SDO request (the client times out) and keeps
    /// everything else: heartbeats, PDOs, emergencies, node guarding, remote requests.
    void SetIgnoringSdo(bool ignoring);
    /// Whether it ignores SDO (SetIgnoringSdo).
    bool IgnoringSdo() const;
    /// The next SDO request this node receives (initiate or segment, upload or download)
    /// is answered with an abort carrying `abort_code`; the transfer ends there.
    void AbortNextTransfer(std::uint32_t abort_code);
    /// Every SDO download to the object (one subindex, or with none every subindex of the
    /// index) is answered with an abort carrying `abort_code`, until AcceptWrites: a node
    /// that refuses a configuration write. Uploads, and writes through this handle, go on.
    /// The object must exist (ObjectAccessError with 0x06020000 / 0x06090011 otherwise);
    /// a write the node would refuse anyway (read-only, too long) keeps that abort. Given
    /// again for the same object, the new code replaces the old one.
    void RefuseWrites(std::uint16_t index, std::optional<std::uint8_t> subindex,
                      std::uint32_t abort_code = kDefaultRefusalAbort);
    /// Ends a refusal given with the same index and subindex (none: the whole index's).
    void AcceptWrites(std::uint16_t index, std::optional<std::uint8_t> subindex);
    /// A node that suppresses its heartbeat sends neither heartbeats nor boot-up messages
    /// (so a master waiting for either gives up) and keeps everything else: SDO answers,
    /// node guarding answers, PDOs, emergencies. Set before Start, it also keeps the
    /// boot-up message of the start to itself. Heartbeats resume on their schedule when
    /// it ends.
    void SetHeartbeatSuppressed(bool suppressed);
    /// Whether its heartbeat is suppressed (SetHeartbeatSuppressed).
    bool HeartbeatSuppressed() const;
    /// With a delay set, the node's heartbeat stops that long after each NMT start (each
    /// time the node enters operational from another state); SDO and everything else go
    /// on, as with a node whose application hangs after its start. An NMT reset brings the
    /// heartbeat back (boot-up message, heartbeats while pre-operational) until the next
    /// start. It acts from the next start on: set while the node is operational, or set
    /// again, a heartbeat that stopped resumes until then. None (the default) ends it:
    /// heartbeats resume on their schedule.
    void SetHeartbeatStopsAfterStart(std::optional<std::chrono::milliseconds> delay);

    // --- Emergencies.
    /// Sends an EMCY with `error_code` and records it in 0x1001 (bits from the code's class
    /// plus the generic bit) and in 0x1003 if the node has it.
    void TriggerEmergency(std::uint16_t error_code,
                          std::array<std::uint8_t, 5> manufacturer_data = {});
    /// The same with the error register the EMCY carries given: exactly `error_register`
    /// goes into the frame, and the code's entry in 0x1001 holds those bits (0x1001 is the
    /// union of the active errors' bits). Code 0 is the error reset, as ClearEmergency.
    void TriggerEmergency(std::uint16_t error_code, std::uint8_t error_register,
                          std::array<std::uint8_t, 5> manufacturer_data);
    /// Sends the "error reset" EMCY (code 0000) and clears 0x1001.
    void ClearEmergency();
    /// Watches one object (the default I/O device watches its load current 0x2100:00).
    /// Every write to it, over the bus or through this handle, is checked.
    void SetMonitoredObject(const MonitoredObject& monitored);
    /// The object it watches; none when it watches none.
    std::optional<MonitoredObject> GetMonitoredObject() const;

    /// The default I/O device changes its inputs (0x6000, 0x6401) every 100 ms while this
    /// is on (the default). Off, inputs keep what was last written.
    void SetInputsChanging(bool changing);

    // --- Counters (monotonic, for tests that wait on them).
    std::uint64_t SdoRequestsReceived() const;  ///< SDO request frames it received
    std::uint64_t HeartbeatsSent() const;       ///< heartbeats it sent
    std::uint64_t EmergenciesSent() const;      ///< emergency frames it sent
    std::uint64_t TpdosSent() const;            ///< TPDO frames it sent
    std::uint64_t RpdosReceived() const;        ///< RPDO frames it received

    /// The simulator's own node behind the handle (for the simulator's internals).
    std::shared_ptr<NodeCore> Core() const { return core_; }

  private:
    std::shared_ptr<NodeCore> core_;
};

}  // namespace tavikcan::sim
