/// \file
/// Simulator: the bridge simulator embedded in a host's process (link TavikCan::sim).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/sim/bus_load.h"
#include "tavikcan/sim/can_frame.h"
#include "tavikcan/sim/errors.h"
#include "tavikcan/sim/fault.h"
#include "tavikcan/sim/lss.h"
#include "tavikcan/sim/node.h"
#include "tavikcan/sim/replay.h"
#include "tavikcan/sim/simulator_options.h"

namespace tavikcan::sim {

/// One TCP connection to the bridge, as the simulator sees it.
struct ClientInfo {
    std::uint64_t id = 0;     ///< unique for the simulator's lifetime
    std::string peer;         ///< "127.0.0.1:54321"
    bool bus_open = false;    ///< `< open BUS >` succeeded
    bool raw_mode = false;    ///< `< rawmode >` is on: the client receives every frame of the bus
    bool extensions = false;  ///< `< extensions >` was asked for
    /// Frames of this client refused because its transmit queue on the bus was full.
    std::uint64_t frames_refused = 0;
};

/// The bridge's own settings and diagnostics, as the maintenance extensions show them.
struct BridgeStatus {
    std::uint8_t node_id = 0;  ///< the bridge's own CAN node id (`< getconfig >`)
    std::uint32_t baud =
        0;  ///< its configured baud-rate index (CiA 305; `< setconfig >` changes it)
    std::uint8_t firmware_major =
        0;  ///< firmware version, major (SimulatorOptions::firmware_major)
    std::uint8_t firmware_minor = 0;    ///< firmware version, minor
    std::int32_t last_error = 0;        ///< class of the last error frame reported, 0 = none
    std::int32_t reset_code = 0;        ///< 0 power-on, 1 reset by a client, 2 configuration change
    std::array<std::uint8_t, 4> ip{};   ///< its IPv4 address, as `< setip >` last set it
    std::array<std::uint8_t, 6> mac{};  ///< its MAC address
    std::uint64_t restarts = 0;         ///< bridge restarts since Start
};

/// A socketcand-compatible CAN-to-Ethernet bridge with a virtual CAN bus and simulated
/// CANopen nodes, run in-process:
///
///     tavikcan::sim::SimulatorOptions options;
///     options.port = 0;                        // pick a free port
///     tavikcan::sim::Simulator sim(options);
///     sim.AddDefaultNode(5);
///     sim.Start();
///     connect to 127.0.0.1:sim.Port() ...
///     sim.Stop();                              // or let the destructor do it
///
/// \threading Start() launches the bridge's I/O thread, the bus thread (the one ordered
/// queue of the bus; it also runs the nodes and their timers), the beacon thread and the
/// fault thread (ApplyFault's faults, in their order and at their times).
/// Every public member is thread-safe. Callbacks (the log, frame observers) run on
/// simulator threads without any simulator lock held; they must not call Stop() (or
/// Start, StartReplay).
class Simulator {
  public:
    /// A simulator with `options`; nothing runs until Start.
    explicit Simulator(SimulatorOptions options = {});
    ~Simulator();  ///< Stop()
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // --- Nodes (before or after Start).
    /// The built-in I/O device as node `node_id`. A node added while running boots at once,
    /// and the call returns once its boot-up message has gone through the bus (except when
    /// called from a simulator thread, a callback, where it cannot wait for the bus).
    /// Node ids are 1..127 and unique; anything else raises SimulatorError.
    Node AddDefaultNode(std::uint8_t node_id);
    /// Reads the EDS (or DCF) file; a file that cannot be read or holds no usable object
    /// raises SimulatorError naming the file and the reason (and the line, where one
    /// applies). What it skips is logged and handed to options.warning.
    Node AddEdsNode(std::uint8_t node_id, const std::filesystem::path& eds_file);
    /// Nodes without a node id (kUnconfiguredNodeId): they run LSS only (no boot-up,
    /// heartbeat, SDO, PDO, no NMT reaction) until an LSS master gives them an id. The
    /// built-in I/O device with the serial number given, or else the next free one from
    /// kUnconfiguredSerialBase + 1 on; the device of an EDS file with the identity of its
    /// 0x1018 and, where given, another serial number. Identities are unique: one that
    /// another node has raises SimulatorError.
    /// With an LSS store (SimulatorOptions::lss_store), any node whose identity has an
    /// entry there starts with the stored node id and bit rate instead (AddDefaultNode and
    /// AddEdsNode too: what a device stored wins over what it was set up with).
    Node AddUnconfiguredNode(std::optional<std::uint32_t> serial = std::nullopt);
    /// An unconfigured node with the device of `eds_file` (see AddUnconfiguredNode).
    Node AddUnconfiguredEdsNode(const std::filesystem::path& eds_file,
                                std::optional<std::uint32_t> serial = std::nullopt);
    /// The configured node with this id (1..127); with two of the same id (LSS may do
    /// that), the one added first.
    std::optional<Node> FindNode(std::uint8_t node_id) const;
    Node GetNode(std::uint8_t node_id) const;  ///< SimulatorError if there is none
    /// The node, configured or not, whose LSS identity is `identity`; none if no node has it.
    std::optional<Node> FindNodeByIdentity(const LssIdentity& identity) const;
    /// The ids of the configured nodes, in order.
    std::vector<std::uint8_t> NodeIds() const;
    /// Every node, configured or not, in the order they were added.
    std::vector<Node> Nodes() const;

    // --- Lifecycle.
    /// Validates the options, binds the listening socket and starts the threads; nodes
    /// boot (boot-up message, then pre-operational). Returns once the boot-up messages
    /// have gone through the bus (seen by frame observers and the other nodes, counted in
    /// FramesSeen): whatever the caller does next (DropNextFrames, a client's frames, a
    /// client connecting) comes after them and never sees them. Only a frame observer
    /// that blocks, or a frame delay, holds them up; after 10 s Start logs it and returns
    /// anyway. Raises SimulatorError on bad options
    /// (a non-loopback address, say) or when the port cannot be bound; nothing keeps
    /// running then. Start on a running simulator raises SimulatorError; after Stop it may
    /// be started again. Like Stop, it must not be called from a simulator thread.
    void Start();
    /// Stops and joins every thread and closes every socket. Idempotent; safe from any
    /// thread except the simulator's own (callbacks), where it raises SimulatorError.
    void Stop();
    /// Whether Start succeeded and no Stop followed.
    bool Running() const;
    /// The TCP port the bridge listens on (the one picked when options.port was 0);
    /// 0 when not running.
    std::uint16_t Port() const;
    /// The options it was made with.
    const SimulatorOptions& Options() const { return options_; }

    // --- Bus.
    /// Puts a frame on the bus as if a device outside the simulator sent it: every client
    /// and every node receives it.
    void InjectFrame(const CanFrame& frame);
    /// The bus's bit rate (0: untimed), before or while running; SimulatorError outside
    /// 0 and kMinBitRate..kMaxBitRate. Frames waiting keep their order; a frame on the bus
    /// ends at the rate it began with. A rate in the baud-rate table becomes the bridge's
    /// configured baud index (`< getconfig >`). A client's `< setconfig >` sets it too.
    ///
    /// LSS activate bit timing: nodes switch their own rate; once every node (but those
    /// offline) runs at the same new rate, the bus does too (a timed bus changes its bit
    /// rate; an untimed one stays untimed and the bridge's baud index follows). A node at
    /// another rate than the bus's hears nothing and reaches nobody, as on a real bus
    /// where its frames end in errors.
    void SetBitRate(std::uint32_t bit_rate);
    /// The bus's bit rate in bit/s; 0 for an untimed bus.
    std::uint32_t BitRate() const;
    /// Bus time used over the last second and since the bus started at its bit rate (Start
    /// or the last change of rate); empty fractions on an untimed bus.
    BusLoadStats BusLoad() const;

    // --- Replay: a trace of a real bus played into this one.
    /// Plays `frames` into the bus as if devices on it sent them: every client and every
    /// node receives them, in order, each at its time from the first frame (which goes at
    /// once), on a fixed grid from there; on a timed bus they wait for the bus as other
    /// senders' frames do, and the replay waits for them rather than losing any. With
    /// options.loop it starts over right after the last frame until StopReplay or Stop.
    /// The log tells when each pass ends. A replay still running is stopped first.
    /// SimulatorError for a frame that is not valid, or when the simulator does not run.
    /// Not from a simulator thread.
    void StartReplay(std::vector<ReplayFrame> frames, ReplayOptions options = {});
    /// Ends the replay where it is (Stop does too). Idempotent.
    void StopReplay();
    /// Where the replay stands (running, passes, frames played).
    ReplayStatus Replay() const;
    /// True once `passes` passes have been played to their last frame; false when the
    /// replay ends (stopped) or `timeout` passes first.
    bool WaitForReplayPasses(std::uint64_t passes, std::chrono::milliseconds timeout) const;

    /// Sees every frame that goes over the bus, in bus order.
    /// \threading Runs on the simulator's bus thread, with no simulator lock held. It must
    /// not call Stop, Start or StartReplay; it may call the other members (ApplyFault too).
    /// The bus waits for it: a slow observer holds up every frame behind it.
    using FrameObserver = std::function<void(const CanFrame& frame)>;
    /// Adds an observer; returns its id for RemoveFrameObserver.
    std::uint64_t AddFrameObserver(FrameObserver observer);
    /// Removes an observer. A call that runs now, or one for the frame on its way, may
    /// still happen: what the observer uses has to outlive those.
    void RemoveFrameObserver(std::uint64_t observer_id);

    // --- Faults.
    /// Closes every client's connection, as a bridge that lost its network would.
    void DropAllClients();
    /// Closes one client's connection; false if there is no such client.
    bool DropClient(std::uint64_t client_id);
    /// Every frame reaches the bus this much later than it was sent (0 = no delay).
    /// Order is kept.
    void SetFrameDelay(std::chrono::milliseconds delay);
    /// The next `count` frames sent (by anybody) vanish before anybody receives them.
    void DropNextFrames(std::size_t count);
    /// That share of the frames, in parts per million (0 = none, 1000000 = all), vanishes
    /// before anybody receives them, evenly spread (250000: every fourth frame), until set
    /// to 0 again.
    void SetDropShare(std::uint32_t parts_per_million);
    /// Reports a bus error to every raw-mode client (`< error CLASS SECS.USECS >`) and
    /// records the class as the bridge's last error.
    void ReportErrorFrame(std::uint32_t error_class);
    /// The bridge's CAN controller goes bus-off: raw-mode clients get the error frame of
    /// class kErrorClassBusOff (0x40), and the bus carries nothing (every frame vanishes
    /// when it would be delivered, counted in FramesDropped; the nodes run on) until
    /// RecoverFromBusOff or a bridge restart (`< reset >`, `< setconfig >`). Nothing
    /// happens when it is bus-off already.
    void EnterBusOff();
    /// Ends bus-off: clients get the error frame of class kErrorClassRestarted (0x100),
    /// as SocketCAN reports a controller restarted. False when it was not bus-off.
    bool RecoverFromBusOff();
    /// Whether the bridge's controller is bus-off now.
    bool BusOff() const;
    /// How long a controller takes to leave bus-off by itself: 128 x 11 recessive bit
    /// times (1408) at the bus's bit rate; on an untimed bus at the rate of the bridge's
    /// configured baud-rate index (500 kbit/s unless changed: 2.8 ms).
    std::chrono::microseconds BusOffRecoveryTime() const;

    /// A fault in the syntax of tavikcan/sim/fault.h (ParseFault), on a running simulator:
    /// begins at once (the call returns once it has) or, with `after`, is scheduled; ends
    /// by itself with `for` (bus-off by its recovery), or when a fault of the same kind
    /// and node with `off`, or `clear`, is given. Log lines start "fault: ". Raises
    /// SimulatorError when the simulator does not run or the fault's node does not exist.
    /// Stop cancels what is scheduled; faults in force stay (a muted node stays muted).
    /// Any thread may call it, a frame observer or the log callback too: it waits only for
    /// the simulator's fault thread ("sim-faults"), which never waits for the bus or a
    /// callback.
    void ApplyFault(const Fault& fault);

    // --- Counters and state.
    std::uint64_t FramesSeen() const;  ///< frames delivered on the bus since construction
    /// Frames removed by a fault: DropNextFrames, the drop share, bus-off.
    std::uint64_t FramesDropped() const;
    /// Frames refused because their sender's transmit queue was full: every sender (each
    /// client connection, each node, InjectFrame's outside world) may have 1024 frames
    /// waiting for the bus, and its frames beyond that are refused without affecting
    /// anybody else. The log tells of them once per episode (see sim/README.md).
    std::uint64_t FramesRefused() const;
    std::size_t ClientsConnected() const;  ///< open TCP connections right now
    /// Every open connection, in the order they were made.
    std::vector<ClientInfo> Clients() const;
    /// The bridge's settings and diagnostics now.
    BridgeStatus Bridge() const;
    /// Block until the condition holds or the timeout passes; true if it holds.
    /// At least `count` frames seen (each delivered to every receiver and observer):
    bool WaitForFramesSeen(std::uint64_t count, std::chrono::milliseconds timeout) const;
    /// Exactly `count` connections open (0 after a drop, 1 after one client connected):
    bool WaitForClients(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    Node AddEds(std::uint8_t node_id, const std::filesystem::path& eds_file,
                std::optional<std::uint32_t> serial);
    class Impl;
    SimulatorOptions options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavikcan::sim
