/// \file
/// The LSS master of CiA 305.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tavikcan/master/frame_link.h"
#include "tavikcan/master/lss_assign.h"
#include "tavikcan/master/lss_error.h"
#include "tavikcan/master/lss_identity.h"
#include "tavikcan/master/lss_scan_options.h"
#include "tavikcan/master/lss_statistics.h"
#include "tavikcan/master/lss_timing.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// The LSS master of CiA 305 (layer setting services: node id and bit rate over
/// the bus), on a FrameLink (a FramePort on the host's TavikCanInterface, or a test's
/// scripted link). Requests go out on 0x7E5, answers come in on 0x7E4, 8 bytes each.
///
/// Services: switch state global and selective; configure node id and bit timing,
/// activate bit timing, store configuration (for the slaves in configuration state);
/// inquire identity and node id (of the one slave in configuration state); identify remote
/// slaves and non-configured slaves (counting the answers); fastscan (finding an
/// unconfigured node's identity, with the bits already known); slowscan (binary search
/// with identify remote slave, for slaves without fastscan); and AssignAll, which finds
/// every unconfigured node in turn and gives it the next free node id.
///
/// Every wait drains the link before its request, so that a late answer to an earlier
/// request is never taken for the answer to this one.
///
/// \threading Every call runs on the calling thread and blocks it until its answers or
/// time-outs; one LssMaster (and its link) is used from one thread at a time. The
/// progress callback of AssignAll runs on that thread, between two nodes; it may call
/// this LssMaster. Nothing runs under a lock of the master.
///
/// Errors: LssError (lss_error.h) when a slave that should answer does not (kNoAnswer),
/// refuses (kRefused, with its error code in words), or a scan loses its node
/// (kScanFailed); std::invalid_argument for arguments outside their range; the link's
/// errors (the library's, through a FramePort) pass unchanged.
class LssMaster {
  public:
    static constexpr std::uint32_t kMasterId = 0x7E5;  ///< master to slaves
    static constexpr std::uint32_t kSlaveId = 0x7E4;   ///< slaves to master

    /// The LSS slave states of switch state global.
    enum class Mode : std::uint8_t { kWaiting = 0, kConfiguration = 1 };

    /// What Inquire asks for: the command specifiers of the inquire services.
    enum class Inquiry : std::uint8_t {
        kVendorId = 0x5A,
        kProductCode = 0x5B,
        kRevisionNumber = 0x5C,
        kSerialNumber = 0x5D,
        kNodeId = 0x5E,
    };

    /// Hears of each node AssignAll configured, once it has its id.
    /// \threading Runs on the thread that called AssignAll, between two nodes, with no lock
    /// held; it may call this LssMaster (an inquiry, say). What it raises ends AssignAll.
    using AssignProgress = std::function<void(const AssignedNode& node)>;

    /// The link must receive kSlaveId (a FramePort made with it) and outlive the master.
    explicit LssMaster(FrameLink& link, LssTimeouts timeouts = DefaultLssTimeouts(std::nullopt));

    /// The time-outs in use.
    const LssTimeouts& Timeouts() const { return timeouts_; }
    /// Sets the time-outs for the next services.
    void Timeouts(const LssTimeouts& timeouts) { timeouts_ = timeouts; }
    /// What the services so far cost on the bus.
    const LssStatistics& Statistics() const { return statistics_; }

    // ---- Switching state ------------------------------------------------------------

    /// Every slave to `mode`; no slave answers. A slave given a node id while it was
    /// unconfigured takes it on the switch to waiting, and boots.
    void SwitchGlobal(Mode mode);
    /// The one slave with `identity` to configuration state; waits for its answer
    /// (LssError kNoAnswer when no slave has that identity).
    void SwitchSelective(const LssIdentity& identity);

    // ---- Configuration (the slaves in configuration state) --------------------------

    /// Node id 1..127, or 0xFF to make the node unconfigured. The id is pending until
    /// an NMT reset communication, or the switch to waiting for a node unconfigured
    /// before. LssError kRefused with "node id out of range".
    void ConfigureNodeId(std::uint8_t nodeId);
    /// Table 0 index (lss_timing.h); LssError kRefused "bit rate not supported" when the
    /// slave has no such rate.
    void ConfigureBitTiming(std::uint8_t tableIndex);
    /// Every slave switches to the configured rate: each stops sending for `delay`,
    /// switches, and waits `delay` again. No answer; the call returns once the request
    /// is sent (the caller waits 2 x delay before it talks at the new rate, and switches
    /// its own bridge where the bridge does not follow by itself).
    void ActivateBitTiming(std::chrono::milliseconds delay);
    /// Makes the configured node id and bit rate survive a power cycle. LssError kRefused
    /// with error 1 "storing not supported" or 2 "storage media access error".
    void StoreConfiguration();

    // ---- Inquiry (the one slave in configuration state) -----------------------------

    /// One inquiry: the value the slave in configuration state answers.
    std::uint32_t Inquire(Inquiry what);
    /// The four inquiries of the identity.
    LssIdentity InquireIdentity();
    /// The active node id (0xFF: unconfigured).
    std::uint8_t InquireNodeId();

    // ---- Identification ---------------------------------------------------------------

    /// The answers of the slaves within `range` within the answer time-out. Every answer
    /// is counted; on a real bus identical answers sent at the same instant arrive as one
    /// frame, so the count is at least 1 whenever any slave is in range, and a lower
    /// bound of their number. std::invalid_argument for an invalid range.
    int IdentifyRemoteSlaves(const LssIdentityRange& range);
    /// The answers of the slaves without a node id within the answer time-out (a lower
    /// bound of their number, as above).
    int IdentifyNonConfigured();

    // ---- Scans ------------------------------------------------------------------------

    /// The identity of one unconfigured slave in waiting state (the lowest of those
    /// that match the known bits), which the scan leaves in configuration state. None
    /// when no slave answers the scan's reset: every node has a node id (a stored one,
    /// usually). LssError kScanFailed when every attempt lost its node on the way (a
    /// slave slower than the step time-out, or known bits that match no unconfigured
    /// node).
    std::optional<LssIdentity> Fastscan(const FastscanOptions& options = {});
    /// Every unconfigured slave, by fastscan: each found slave stays in configuration
    /// state, which takes it out of the next scans, and all are switched back to waiting
    /// at the end (nothing else changes).
    std::vector<LssIdentity> FastscanAll(const FastscanOptions& options = {});
    /// The lowest slave within `range` (by revision, then serial number), found by a
    /// binary search with identify remote slave, switched to configuration state. None
    /// when no slave is in range.
    std::optional<LssIdentity> Slowscan(const LssIdentityRange& range);
    /// Every slave within `range`, lowest first; none is switched.
    std::vector<LssIdentity> SlowscanAll(const LssIdentityRange& range);

    // ---- Assignment ---------------------------------------------------------------------

    /// Finds the unconfigured nodes one by one (fastscan), gives each the next free node
    /// id from options.firstNodeId (skipping options.taken), stores it if asked, and
    /// switches it to waiting, so that it boots with the id; until no unconfigured node
    /// answers. `progress` hears of each node once it has its id. LssError kNoFreeNodeId
    /// when a node is found and no id is left, kScanFailed when a node is found again
    /// after it was given an id; a refused store ends the loop with that node switched
    /// to waiting and reported (stored false) first.
    std::vector<AssignedNode> AssignAll(const AssignOptions& options,
                                        const AssignProgress& progress = {});

  private:
    LinkFrame Request(std::uint8_t cs) const;
    LinkFrame Request(std::uint8_t cs, std::uint32_t value) const;
    /// Sends a request no slave answers.
    void Post(const LinkFrame& request);
    /// Drains, sends, and waits up to `timeout` for an answer whose first byte is
    /// `answerCs`; none on silence.
    std::optional<LinkFrame> Exchange(const LinkFrame& request, std::uint8_t answerCs,
                                      std::chrono::milliseconds timeout);
    /// One scan step: true when answered (cs 0x4F) within the step time-out (the answer
    /// time-out for the `opening` step, whose silence ends the service).
    bool Step(const LinkFrame& request, bool opening = false);
    /// A confirmed service: the answer with error code 0, else LssError.
    LinkFrame Confirmed(const LinkFrame& request, const char* what,
                        std::chrono::milliseconds timeout);
    /// Sends identify remote slave for `range`; the last request starts the slaves' check.
    void PostIdentify(const LssIdentityRange& range);
    bool AnyInRange(const LssIdentityRange& range, bool opening = false);
    std::optional<LssIdentity> FindLowest(const LssIdentityRange& range);
    /// One fastscan from the reset: none when the reset is unanswered; `lost` is set when
    /// the walk lost its node.
    std::optional<LssIdentity> ScanOnce(const FastscanOptions& options, bool& lost);

    FrameLink& link_;
    LssTimeouts timeouts_;
    LssStatistics statistics_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
