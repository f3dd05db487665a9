/// \file
/// NetworkBoot: the CiA 302-2 boot of a whole network, and the watch after it.
#pragma once

#include <functional>
#include <memory>

#include "tavikcan/master/boot_report.h"
#include "tavikcan/master/network_description.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// How NetworkBoot::Run boots.
struct BootOptions {
    /// Identity and configuration checks only: nothing written, reset or started.
    bool dryRun = false;
    /// Run installs the boot's subscriber (RegisterEvents); false: the host passes
    /// Subscriber() to RegisterEvents itself, before Run.
    bool installSubscriber = true;
};

/// The CiA 302-2 boot of a whole network (network_description.h), every slave at once,
/// each on a thread of its own so that SDO transfers to different nodes interleave on
/// the bus: LSS assignment where the file asks for it, reset communication and the
/// boot-up, identity check (B, C, D, M, N, O), state check (L), configuration check by
/// 0x1020, configuration download (the DCF through DcfApplier, as `dcf apply` does; J),
/// the file's PDOs and extra writes, error control (0x1017 written, the first heartbeat
/// within producer time x multiplier, E; lost again before the start, K), then NMT start,
/// node by node as each is ready, or once for all when the file says start_all_nodes.
/// A node on the bus that the network does not list (its boot-up or heartbeat heard
/// during the boot) is reported after the slaves with A and left alone. Where a slave's
/// `software_version` is given, its 0x1F56:01 is checked after the identity (G: the
/// object cannot be read; H: another version: this master downloads no program).
/// After the boot, Watch keeps consuming heartbeats: a lost one is reported, and a slave
/// that boots again (its boot-up message) is booted again where the file says `boot`.
///
/// Heartbeats and boot-ups are received as frames 0x700 + node id through a FramePort
/// (frame_port.h) rather than from the driver's node states: the boot needs to know that
/// a boot-up came after its own reset, and the watch when the last heartbeat came. The
/// identifiers stay registered with the driver afterwards (the library unregisters all
/// PDOs at once or none: UnregisterPdos); the port's subscriber drops their frames once
/// the NetworkBoot is gone.
///
/// The NMT state check: with `reset_communication` (the default) the reset brings an
/// operational slave back to pre-operational and nothing is reported; a slave the file
/// keeps from being reset that is already operational fails with L, since writing its
/// configuration would change a running device.
///
/// Time-outs and retries come from MasterDescription: SdoRetryCount of the interface is
/// sdoRetries + 1 while Run runs (and set back after); the SDO answer time-out is the
/// driver's (the open driver's TAVIKCAN_SDO_TIMEOUT_MS, which `tavikcan boot` sets from
/// sdoTimeout before it loads the driver); bootUpTimeout bounds the wait for a boot-up;
/// bootTime, when given, the whole boot: every wait ends with it, and a slave not done by
/// then fails with the words "the boot time of N ms ran out" and no letter.
///
/// \threading
/// - Run blocks the calling host thread until every slave is done; it must not run on
///   the library's dispatcher threads. The progress callback runs on the slave's boot
///   thread (several at once for different slaves: it must be safe for that; a slave's
///   last report, kDone, on the thread of Run), with no lock of NetworkBoot held; it must
///   not call this NetworkBoot.
/// - The loss and reboot callbacks of Watch run on the watch thread (a reboot's progress
///   on a thread of that reboot), with no lock held; they must not call Stop or the
///   destructor.
/// - The PDO subscriber: by default Run installs the boot's FramePort as the interface's
///   subscriber (RegisterEvents), replacing the host's; a host with subscribers of its own
///   sets `installSubscriber` false and passes Subscriber(forward) to RegisterEvents itself
///   before Run.
class NetworkBoot {
  public:
    /// Hears of each step of each slave, as it happens.
    /// \threading Runs on the slave's boot thread, several at once for different slaves (it
    /// must be safe for that); a slave's last report (kDone) on the thread of Run; during
    /// Watch, on a thread of the reboot. No lock of NetworkBoot is held; it must not call
    /// this NetworkBoot.
    using Progress = std::function<void(const BootProgress&)>;
    /// Hears of each heartbeat that no longer comes while Watch runs.
    /// \threading Runs on the watch thread, with no lock held; it must not call Stop or the
    /// destructor.
    using LossCallback = std::function<void(const HeartbeatLoss&)>;
    /// A slave booted again while watching: its report.
    /// \threading Runs on the watch thread, with no lock held; it must not call Stop or the
    /// destructor.
    using RebootCallback = std::function<void(const SlaveBootReport&)>;

    /// `can` is connected and owned by the host, and outlives this object. Refuses
    /// (MasterError kBadValue) a description with a node id outside 1..127 or used twice.
    NetworkBoot(Interop::TavikCanInterface& can, NetworkDescription network);
    ~NetworkBoot();  ///< Stop()

    NetworkBoot(const NetworkBoot&) = delete;
    NetworkBoot& operator=(const NetworkBoot&) = delete;

    /// The network as the boot takes it.
    const NetworkDescription& Network() const;

    /// The subscriber that takes the heartbeats and boot-ups out of the PDOs and passes
    /// every other one to `forward` (see the threading contract).
    Interop::TavikCanInterface::PdoReceivedCallback Subscriber(
        Interop::TavikCanInterface::PdoReceivedCallback forward = {});

    /// Boots the network once. Raises only what the boot cannot carry on after (the
    /// bridge lost: the client library's exception); a slave's failure is in its report.
    BootReport Run(const BootOptions& options = {}, const Progress& progress = {});

    /// After Run: watches the heartbeats of the slaves the master consumes, on a thread of
    /// its own, until Stop. `onReboot` reports each slave booted again, and each boot-up of
    /// a node the network does not list (result kUnlisted, letter A); `progress` the
    /// reboots' steps. Calling it twice, or during Run, raises std::logic_error.
    void Watch(LossCallback onLoss, RebootCallback onReboot = {}, Progress progress = {});
    /// Ends the watch and waits for its reboots to end. Idempotent.
    void Stop();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
