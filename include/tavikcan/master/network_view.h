/// \file
/// NetworkView: the live model of a CANopen network for a front end.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tavikcan/master/boot_report.h"
#include "tavikcan/master/bus_frame.h"
#include "tavikcan/master/bus_load.h"
#include "tavikcan/master/capture_source.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/network_description.h"
#include "tavikcan/master/network_view_data.h"
#include "tavikcan/master/node_identity.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// The live model of a CANopen network that a front end (the `tavikcan web` page) shows:
/// every frame of the bus decoded as `monitor --all` decodes it, the nodes with their NMT
/// state and heartbeat, emergencies, PDO values by name, frame rates per service, and the
/// trace, kept in bounded rings that readers page through by sequence number.
///
/// \threading Take (and its batch form) from one thread at a time, the capture reader; every
/// other member from any thread, at the same time as Take. Two locks inside: the decoder's
/// (Take's decoding, the descriptions, Pdos), and the view's, held only while one record goes
/// in or a copy comes out, so that a reader waits at most for one record. The view calls
/// nothing outside itself (but the clock hook of ViewOptions, before it takes a lock).
class NetworkView {
  public:
    /// A view with `options`; it holds nothing until records and descriptions come.
    explicit NetworkView(ViewOptions options = {});
    ~NetworkView();
    NetworkView(const NetworkView&) = delete;
    NetworkView& operator=(const NetworkView&) = delete;

    /// The EDS (or DCF) of `node` (1..127, else ignored): its name, the names of its entries
    /// in the trace, and its PDOs decoded by the file's mapping. The file is copied.
    void SetNodeDescription(std::uint8_t node, const eds::EdsFile& eds);
    /// The network file: each slave's name and heartbeat limit (producer time x multiplier),
    /// the bit rate. The slaves' DCFs are the host's to read and give to SetNodeDescription.
    void SetNetwork(const NetworkDescription& network);
    /// A PDO as read from the node: replaces what its EDS said of the same PDO.
    void SetPdoLayout(PdoLayout layout);
    /// The identity read from `node`, shown with it.
    void SetIdentity(std::uint8_t node, const NodeIdentity& identity);
    /// Each slave's report goes to its node (a node heard or described, or a new one).
    void SetBootReport(const BootReport& report);
    /// The bus load last read from the driver.
    void SetBusLoad(const BusLoadReading& reading);

    /// Decodes, counts and keeps one record of the capture; the batch form reads the clock
    /// once for all of them. Records go in bus order.
    void Take(const CaptureRecord& record);
    /// \overload
    void Take(std::span<const CaptureRecord> records);

    /// Every node heard (it sent a heartbeat, an EMCY, an SDO answer or a TPDO) or described
    /// (an EDS, the network file, an identity, a boot report), by id. A node once listed
    /// stays listed.
    std::vector<NodeView> Nodes() const;
    /// The nodes whose NodeView::version is above `version`, by id. Their heartbeat status is
    /// taken as of now: a node whose heartbeat went stale or lost since counts as changed.
    std::vector<NodeView> NodesChangedSince(std::uint64_t version) const;
    /// Grows whenever a node's view changes in more than its heartbeat's age (state, status,
    /// name, identity, boot, emergency); the status as of now.
    std::uint64_t NodesVersion() const;

    /// The bus as a whole: bit rate, load, frame rates, losses.
    BusView Bus() const;
    /// The node's emergencies kept, oldest first.
    std::vector<EmergencyView> Emergencies(std::uint8_t node) const;

    /// Which end of what is after `seq` a page gives when there is more than `max`: the
    /// oldest (a reader that pages through everything) or the newest (a live view that
    /// skips what it cannot show; it learns how many it skipped from the first seq).
    enum class Page { kOldest, kNewest };
    /// The lines (values) after `seq`, at most `max`, in order; 0 asks for all kept. The next
    /// call passes the last one's seq. Lines already dropped from the ring are gone: the first
    /// one returned then has a seq above `seq` + 1.
    std::vector<TraceLine> TraceSince(std::uint64_t seq, std::size_t max,
                                      Page page = Page::kOldest) const;
    /// The PDO values after `seq`, paged as TraceSince pages the trace.
    std::vector<PdoValue> PdoValuesSince(std::uint64_t seq, std::size_t max,
                                         Page page = Page::kOldest) const;
    /// The seq of the newest line (value); 0 before the first.
    std::uint64_t LastTraceSeq() const;
    /// The seq of the newest PDO value; 0 before the first.
    std::uint64_t LastPdoValueSeq() const;

    /// The PDOs the decoder knows (from the EDSs and SetPdoLayout), by node, then TPDOs
    /// before RPDOs, by number.
    std::vector<PdoLayout> Pdos() const;
    /// The description SetNodeDescription gave for `node`; null without one.
    std::shared_ptr<const eds::EdsFile> NodeDescription(std::uint8_t node) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
