#include "tavikcan/master/network_view.h"

#include <array>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <variant>

#include "bus/bus_text.h"
#include "tavikcan/master/bus_decoder.h"
#include "tavikcan/master/candump_format.h"
#include "tavikcan/master/hex_text.h"
#include "view/rate_window.h"
#include "view/sequence_ring.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::size_t kNodes = 128;      // node ids 1..127, by id
constexpr std::uint8_t kNoState = 0xFF;  // no heartbeat heard
// A heartbeat is lost when it stays away this many times its limit.
constexpr std::int64_t kLostFactor = 3;

const FieldValue* FindField(const DecodedFrame& decoded, std::string_view key) {
    for (const DecodedField& field : decoded.fields) {
        if (field.key == key) {
            return &field.value;
        }
    }
    return nullptr;
}

std::optional<std::uint64_t> UnsignedField(const DecodedFrame& decoded, std::string_view key) {
    const FieldValue* value = FindField(decoded, key);
    if (value != nullptr) {
        if (const auto* number = std::get_if<std::uint64_t>(value)) {
            return *number;
        }
    }
    return std::nullopt;
}

const std::string* TextField(const DecodedFrame& decoded, std::string_view key) {
    const FieldValue* value = FindField(decoded, key);
    return value != nullptr ? std::get_if<std::string>(value) : nullptr;
}

std::optional<double> NumberOf(const FieldValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<double> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? 1.0 : 0.0;
            } else {
                return static_cast<double>(v);
            }
        },
        value);
}

// The node a frame shows is there: it sent it (its heartbeat, EMCY, SDO answer or TPDO).
bool SentByNode(const BusFrame& frame, const DecodedFrame& decoded) {
    switch (decoded.service) {
        case Service::kSdo:
            return frame.id > 0x580 && frame.id < 0x600;
        case Service::kPdo: {
            const std::string* pdo = TextField(decoded, "pdo");
            return !frame.remote && pdo != nullptr && pdo->starts_with("TPDO");
        }
        default:
            return false;
    }
}

struct NodeState {
    bool known = false;  // heard or described
    std::string networkName;
    std::string fileName;  // the DCF's NodeName, else the EDS's ProductName
    bool described = false;
    std::uint8_t state = kNoState;
    std::string stateName;
    std::optional<TimePoint> lastHeartbeat;
    std::optional<std::int64_t> networkLimitMs;
    std::optional<NodeIdentity> identity;
    std::optional<SlaveBootReport> boot;
    // The newest, up to ViewOptions::emergencyHistory: a vector, since a deque allocates even
    // empty, and most nodes send none (the oldest go from its front, rarely).
    std::vector<EmergencyView> emergencies;
    std::optional<EmergencyView> lastEmergency;
    std::size_t emergencyCount = 0;
    HeartbeatStatus shownStatus = HeartbeatStatus::kNone;  // as of the last look
    std::uint64_t version = 0;
};

}  // namespace

struct NetworkView::State {
    explicit State(ViewOptions viewOptions)
        : options(std::move(viewOptions)),
          trace(options.traceCapacity),
          pdoValues(options.pdoValueCapacity) {}

    TimePoint Now() const {
        return options.clock ? options.clock() : std::chrono::steady_clock::now();
    }

    // --- the decoder, which SDO frames, Take and the descriptions share; under
    // decoderMutex, which comes before `mutex` where a call takes both.
    std::mutex decoderMutex;
    BusDecoder decoder;

    // Decodes the record (decoderMutex held), then keeps what it says (under `mutex`,
    // taken here for this record alone, so that readers wait no longer than that).
    void TakeRecord(const CaptureRecord& record, TimePoint now);

    // --- the view; under mutex.
    mutable std::mutex mutex;
    const ViewOptions options;
    std::array<NodeState, kNodes> nodes{};
    std::uint64_t version = 0;
    SequenceRing<TraceLine> trace;
    SequenceRing<PdoValue> pdoValues;
    RateWindow rates;
    std::optional<BusLoadReading> load;
    std::optional<std::uint32_t> networkBitRate;
    std::uint64_t frames = 0;
    std::uint64_t busErrors = 0;
    std::uint64_t lost = 0;

    void KeepPdoValues(DecodedFrame& decoded, std::int64_t timeMicros);
    void UpdateNode(NodeState& node, const DecodedFrame& decoded, const BusFrame& frame,
                    TimePoint now);
    void Changed(NodeState& node) {
        node.known = true;
        node.version = ++version;
    }
    std::int64_t LimitMs(const NodeState& node) const {
        return node.networkLimitMs.value_or(options.defaultHeartbeatLimit.count());
    }
    HeartbeatStatus StatusOf(const NodeState& node, TimePoint now,
                             std::optional<std::int64_t>* ageMs = nullptr) const;
    // Counts as a change every node whose heartbeat status moved since it was last looked at.
    void RefreshStatuses(TimePoint now);
    NodeView ViewOf(std::uint8_t id, TimePoint now) const;
};

const char* HeartbeatStatusName(HeartbeatStatus status) {
    switch (status) {
        case HeartbeatStatus::kNone:
            return "none";
        case HeartbeatStatus::kOk:
            return "ok";
        case HeartbeatStatus::kStale:
            return "stale";
        case HeartbeatStatus::kLost:
            return "lost";
    }
    return "none";
}

void NetworkView::State::TakeRecord(const CaptureRecord& record, TimePoint now) {
    const BusFrame& frame = record.frame;
    if (record.kind == CaptureRecord::Kind::kBusError) {
        const std::lock_guard<std::mutex> lock(mutex);
        lost += record.lostBefore;
        ++busErrors;
        TraceLine& line = trace.Next();
        line.frame = frame;
        line.busError = true;
        line.service = Service::kOther;
        line.node.reset();
        line.text =
            "bus error reported by the bridge (error class 0x" + Hex(record.errorClass, 2) + ")";
        WriteCandumpLogLine(line.candump, frame.timeMicros, options.bus,
                            ErrorFrameView(record.errorClass));
        return;
    }
    DecodedFrame decoded = decoder.Decode(frame);
    const std::lock_guard<std::mutex> lock(mutex);
    lost += record.lostBefore;
    ++frames;
    rates.Count(decoded.service, now);
    if (decoded.node && *decoded.node >= 1 && *decoded.node < kNodes) {
        UpdateNode(nodes[*decoded.node], decoded, frame, now);
    }
    KeepPdoValues(decoded, frame.timeMicros);
    TraceLine& line = trace.Next();
    line.frame = frame;
    line.busError = false;
    line.service = decoded.service;
    line.node = decoded.node;
    if (frame.sent) {
        line.text = "sent: ";
        line.text += decoded.summary;
    } else {
        line.text.swap(decoded.summary);
    }
    WriteCandumpLogLine(line.candump, frame.timeMicros, options.bus, FrameViewOf(frame));
}

void NetworkView::State::KeepPdoValues(DecodedFrame& decoded, std::int64_t timeMicros) {
    if (decoded.pdoValues.empty()) {
        return;
    }
    const std::string* pdo = TextField(decoded, "pdo");
    for (DecodedPdoValue& value : decoded.pdoValues) {
        const DecodedField& field = decoded.fields[value.field];
        // Assigned into the ring's slot, whose strings keep their buffers.
        PdoValue& kept = pdoValues.Next();
        kept.node = decoded.node.value_or(0);
        if (pdo != nullptr) {
            kept.pdo = *pdo;
        } else {
            kept.pdo.clear();
        }
        kept.name = field.key;
        kept.index = value.index;
        kept.subindex = value.subindex;
        kept.value = NumberOf(field.value);
        kept.text.swap(value.text);
        kept.timeMicros = timeMicros;
    }
}

void NetworkView::State::UpdateNode(NodeState& node, const DecodedFrame& decoded,
                                    const BusFrame& frame, TimePoint now) {
    switch (decoded.service) {
        case Service::kHeartbeat: {
            const auto state = UnsignedField(decoded, "stateCode");
            const std::string* name = TextField(decoded, "state");
            if (!state || name == nullptr) {
                return;  // a guarding request, or a frame without its state
            }
            node.lastHeartbeat = now;
            const HeartbeatStatus status = StatusOf(node, now);
            if (!node.known || node.state != *state || node.shownStatus != status) {
                node.state = static_cast<std::uint8_t>(*state);
                node.stateName = *name;
                node.shownStatus = status;
                Changed(node);
            }
            return;
        }
        case Service::kEmcy: {
            EmergencyView emergency;
            emergency.node = *decoded.node;
            emergency.errorCode =
                static_cast<std::uint16_t>(UnsignedField(decoded, "errorCode").value_or(0));
            emergency.errorRegister =
                static_cast<std::uint8_t>(UnsignedField(decoded, "errorRegister").value_or(0));
            // The summary without its "EMCY node 5:", which the node's view says already.
            const std::size_t colon = decoded.summary.find(": ");
            emergency.text =
                colon == std::string::npos ? decoded.summary : decoded.summary.substr(colon + 2);
            emergency.at = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::microseconds(frame.timeMicros)));
            ++node.emergencyCount;
            node.lastEmergency = emergency;
            if (options.emergencyHistory > 0) {
                if (node.emergencies.size() >= options.emergencyHistory) {
                    node.emergencies.erase(node.emergencies.begin());
                }
                node.emergencies.push_back(std::move(emergency));
            }
            Changed(node);
            return;
        }
        default:
            if (!node.known && SentByNode(frame, decoded)) {
                Changed(node);
            }
            return;
    }
}

HeartbeatStatus NetworkView::State::StatusOf(const NodeState& node, TimePoint now,
                                             std::optional<std::int64_t>* ageMs) const {
    if (!node.lastHeartbeat) {
        return HeartbeatStatus::kNone;
    }
    const std::int64_t age =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *node.lastHeartbeat).count();
    if (ageMs != nullptr) {
        *ageMs = age;
    }
    const std::int64_t limit = LimitMs(node);
    if (age > kLostFactor * limit) {
        return HeartbeatStatus::kLost;
    }
    return age > limit ? HeartbeatStatus::kStale : HeartbeatStatus::kOk;
}

void NetworkView::State::RefreshStatuses(TimePoint now) {
    for (NodeState& node : nodes) {
        if (!node.known) {
            continue;
        }
        const HeartbeatStatus status = StatusOf(node, now);
        if (status != node.shownStatus) {
            node.shownStatus = status;
            Changed(node);
        }
    }
}

NodeView NetworkView::State::ViewOf(std::uint8_t id, TimePoint now) const {
    const NodeState& node = nodes[id];
    NodeView view;
    view.node = id;
    view.name = !node.networkName.empty() ? node.networkName : node.fileName;
    view.state = node.state;
    view.stateName = node.stateName;
    view.heartbeat = StatusOf(node, now, &view.heartbeatAgeMs);
    view.heartbeatLimitMs = LimitMs(node);
    view.identity = node.identity;
    view.boot = node.boot;
    view.lastEmergency = node.lastEmergency;
    view.emergencyCount = node.emergencyCount;
    view.described = node.described;
    view.version = node.version;
    return view;
}

NetworkView::NetworkView(ViewOptions options)
    : state_(std::make_unique<State>(std::move(options))) {}

NetworkView::~NetworkView() = default;

void NetworkView::SetNodeDescription(std::uint8_t node, const eds::EdsFile& eds) {
    if (node < 1 || node >= kNodes) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(state_->decoderMutex);
        state_->decoder.AddNodeDescription(node, eds);
    }
    std::string name = eds.commissioning && !eds.commissioning->node_name.empty()
                           ? eds.commissioning->node_name
                           : eds.device_info.product_name;
    const std::lock_guard<std::mutex> lock(state_->mutex);
    NodeState& state = state_->nodes[node];
    state.fileName = bus_text::Utf8Name(std::move(name));
    state.described = true;
    state_->Changed(state);
}

void NetworkView::SetNetwork(const NetworkDescription& network) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    for (NodeState& node : state_->nodes) {
        if (!node.networkName.empty() || node.networkLimitMs) {
            node.networkName.clear();
            node.networkLimitMs.reset();
            state_->Changed(node);
        }
    }
    state_->networkBitRate = network.master.bitRate;
    for (const SlaveDescription& slave : network.slaves) {
        if (slave.nodeId < 1 || slave.nodeId >= kNodes) {
            continue;
        }
        NodeState& node = state_->nodes[slave.nodeId];
        node.networkName = slave.name;
        if (slave.heartbeatProducer && *slave.heartbeatProducer > 0) {
            const double multiplier = slave.heartbeatMultiplier > 0 ? slave.heartbeatMultiplier : 1;
            node.networkLimitMs =
                static_cast<std::int64_t>(*slave.heartbeatProducer * multiplier + 0.5);
        }
        state_->Changed(node);
    }
}

void NetworkView::SetPdoLayout(PdoLayout layout) {
    const std::lock_guard<std::mutex> lock(state_->decoderMutex);
    state_->decoder.SetPdo(std::move(layout));
}

void NetworkView::SetIdentity(std::uint8_t node, const NodeIdentity& identity) {
    if (node < 1 || node >= kNodes) {
        return;
    }
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->nodes[node].identity = identity;
    state_->Changed(state_->nodes[node]);
}

void NetworkView::SetBootReport(const BootReport& report) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    for (const SlaveBootReport& slave : report.slaves) {
        if (slave.nodeId < 1 || slave.nodeId >= kNodes) {
            continue;
        }
        state_->nodes[slave.nodeId].boot = slave;
        state_->Changed(state_->nodes[slave.nodeId]);
    }
}

void NetworkView::SetBusLoad(const BusLoadReading& reading) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->load = reading;
}

void NetworkView::Take(const CaptureRecord& record) {
    Take(std::span<const CaptureRecord>(&record, 1));
}

void NetworkView::Take(std::span<const CaptureRecord> records) {
    const TimePoint now = state_->Now();
    const std::lock_guard<std::mutex> decoding(state_->decoderMutex);
    for (const CaptureRecord& record : records) {
        state_->TakeRecord(record, now);
    }
}

std::vector<NodeView> NetworkView::Nodes() const {
    return NodesChangedSince(0);
}

std::vector<NodeView> NetworkView::NodesChangedSince(std::uint64_t version) const {
    const TimePoint now = state_->Now();
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->RefreshStatuses(now);
    std::vector<NodeView> views;
    for (std::size_t id = 1; id < kNodes; ++id) {
        const NodeState& node = state_->nodes[id];
        if (node.known && node.version > version) {
            views.push_back(state_->ViewOf(static_cast<std::uint8_t>(id), now));
        }
    }
    return views;
}

std::uint64_t NetworkView::NodesVersion() const {
    const TimePoint now = state_->Now();
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->RefreshStatuses(now);
    return state_->version;
}

BusView NetworkView::Bus() const {
    const TimePoint now = state_->Now();
    const std::lock_guard<std::mutex> lock(state_->mutex);
    BusView bus;
    if (state_->load && state_->load->bitRate > 0) {
        bus.bitRate = state_->load->bitRate;
        bus.load = state_->load->lastSecond;
    } else {
        bus.bitRate = state_->networkBitRate.value_or(0);
    }
    const RateWindow::Rates rates = state_->rates.PerSecond(now);
    bus.byService.reserve(kServiceCount);
    for (std::size_t i = 0; i < kServiceCount; ++i) {
        bus.byService.push_back({static_cast<Service>(i), rates[i]});
        bus.framesPerSecond += rates[i];
    }
    bus.overruns = state_->lost;
    bus.busErrors = state_->busErrors;
    bus.frames = state_->frames;
    return bus;
}

std::vector<EmergencyView> NetworkView::Emergencies(std::uint8_t node) const {
    if (node < 1 || node >= kNodes) {
        return {};
    }
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->nodes[node].emergencies;
}

std::vector<TraceLine> NetworkView::TraceSince(std::uint64_t seq, std::size_t max,
                                               Page page) const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->trace.Since(seq, max, page == Page::kNewest);
}

std::vector<PdoValue> NetworkView::PdoValuesSince(std::uint64_t seq, std::size_t max,
                                                  Page page) const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->pdoValues.Since(seq, max, page == Page::kNewest);
}

std::uint64_t NetworkView::LastTraceSeq() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->trace.Last();
}

std::uint64_t NetworkView::LastPdoValueSeq() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->pdoValues.Last();
}

std::vector<PdoLayout> NetworkView::Pdos() const {
    const std::lock_guard<std::mutex> lock(state_->decoderMutex);
    return state_->decoder.Pdos();
}

std::shared_ptr<const eds::EdsFile> NetworkView::NodeDescription(std::uint8_t node) const {
    const std::lock_guard<std::mutex> lock(state_->decoderMutex);
    return state_->decoder.NodeDescription(node);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
