#include "tavikcan/master/bus_decoder.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "bus/bus_text.h"
#include "bus/emcy_text.h"
#include "bus/lss_text.h"
#include "bus/nmt_text.h"
#include "bus/pdo_values.h"
#include "bus/sdo_decoding.h"
#include "bus/sync_time_text.h"
#include "tavikcan/master/eds_model.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace bus_text;

namespace {

constexpr std::size_t kNodes = 128;  // node ids 1..127, by id

// The predefined connection set's PDOs: TPDO1 at 0x180 + node, RPDO1 at 0x200 + node, ...
// up to RPDO4 at 0x500 + node.
struct PredefinedPdo {
    bool transmit;
    std::uint16_t number;
};
std::optional<PredefinedPdo> PredefinedPdoOf(std::uint32_t id) {
    if (id < 0x180 || id >= 0x580 || (id & 0x7F) == 0) {
        return std::nullopt;
    }
    const std::uint32_t base = (id & 0x780) - 0x180;  // 0x000, 0x080, ... 0x380
    return PredefinedPdo{(base & 0x080) == 0, static_cast<std::uint16_t>(base / 0x100 + 1)};
}

Service ServiceOfStandardId(std::uint32_t id) {
    if (id == 0x000) {
        return Service::kNmt;
    }
    if (id == 0x080) {
        return Service::kSync;
    }
    if (id > 0x080 && id <= 0x0FF) {
        return Service::kEmcy;
    }
    if (id == 0x100) {
        return Service::kTime;
    }
    if (PredefinedPdoOf(id)) {
        return Service::kPdo;
    }
    if ((id > 0x580 && id <= 0x5FF) || (id > 0x600 && id <= 0x67F)) {
        return Service::kSdo;
    }
    if (id > 0x700 && id <= 0x77F) {
        return Service::kHeartbeat;
    }
    if (id == 0x7E4 || id == 0x7E5) {
        return Service::kLss;
    }
    return Service::kOther;
}

std::uint64_t PdoKey(std::uint32_t id, bool extended) {
    return (extended ? std::uint64_t{1} << 32 : 0) | id;
}

DecodedFrame DecodeOther(const BusFrame& frame) {
    DecodedFrame decoded;
    decoded.service = Service::kOther;
    decoded.summary = frame.extended ? "other (29-bit identifier): " : "other: ";
    if (frame.remote) {
        decoded.summary += "remote request, DLC " + std::to_string(frame.dlc);
        AddFlag(decoded, "remote", true);
    } else {
        const auto bytes = Payload(frame);
        decoded.summary += bytes.empty() ? "no data" : HexBytes(bytes);
        AddText(decoded, "data", HexBytes(bytes));
    }
    if (!frame.extended && frame.id > 0x7FF) {
        AddProblem(decoded, "an 11-bit identifier above 0x7FF");
    }
    return decoded;
}

}  // namespace

const char* ServiceName(Service service) {
    switch (service) {
        case Service::kNmt:
            return "nmt";
        case Service::kSync:
            return "sync";
        case Service::kTime:
            return "time";
        case Service::kEmcy:
            return "emcy";
        case Service::kPdo:
            return "pdo";
        case Service::kSdo:
            return "sdo";
        case Service::kHeartbeat:
            return "hb";
        case Service::kLss:
            return "lss";
        case Service::kOther:
            return "other";
    }
    return "other";
}

std::optional<Service> ParseServiceName(std::string_view name) {
    for (Service service :
         {Service::kNmt, Service::kSync, Service::kTime, Service::kEmcy, Service::kPdo,
          Service::kSdo, Service::kHeartbeat, Service::kLss, Service::kOther}) {
        if (name == ServiceName(service)) {
            return service;
        }
    }
    return std::nullopt;
}

struct BusDecoder::State {
    struct KnownPdo {
        PdoLayout layout;
        bool fromNode = false;  // SetPdo (else an EDS)
    };

    std::array<std::shared_ptr<const eds::EdsFile>, kNodes> files;
    std::map<std::uint64_t, KnownPdo> pdos;
    std::array<SdoConversation, kNodes> sdo;
    std::array<bool, kNodes> guardingRequested{};

    // The frame in words and fields, its problem not yet in the summary.
    DecodedFrame Decode(const BusFrame& frame);

    Service ServiceOfFrame(const BusFrame& frame) const {
        if (FindPdo(frame) != nullptr) {
            return Service::kPdo;
        }
        if (frame.extended || frame.id > 0x7FF) {
            return Service::kOther;
        }
        return ServiceOfStandardId(frame.id);
    }

    const PdoLayout* FindPdo(const BusFrame& frame) const {
        if (pdos.empty()) {
            return nullptr;
        }
        const auto it = pdos.find(PdoKey(frame.id, frame.extended));
        return it != pdos.end() ? &it->second.layout : nullptr;
    }

    // An EDS's layout gives way to one read from the node, and an RPDO's to the TPDO that
    // sends the frame.
    void Insert(PdoLayout layout, bool fromNode) {
        if (!layout.extended && !MayCarryPdo(layout.cobId)) {
            return;
        }
        const std::uint64_t key = PdoKey(layout.cobId, layout.extended);
        const auto it = pdos.find(key);
        if (!fromNode && it != pdos.end() &&
            (it->second.fromNode || (it->second.layout.transmit && !layout.transmit))) {
            return;
        }
        pdos[key] = KnownPdo{std::move(layout), fromNode};
    }
};

BusDecoder::BusDecoder() : state_(std::make_unique<State>()) {}
BusDecoder::~BusDecoder() = default;
BusDecoder::BusDecoder(BusDecoder&&) noexcept = default;
BusDecoder& BusDecoder::operator=(BusDecoder&&) noexcept = default;

void BusDecoder::AddNodeDescription(std::uint8_t node, const eds::EdsFile& file) {
    if (node < 1 || node >= kNodes) {
        return;
    }
    auto shared = std::make_shared<const eds::EdsFile>(file);
    // What an earlier description of the node said no longer holds.
    std::erase_if(state_->pdos, [node](const auto& entry) {
        return !entry.second.fromNode && entry.second.layout.node == node;
    });
    for (auto& [key, known] : state_->pdos) {
        if (known.layout.node == node) {
            NameValuesFromFile(known.layout, *shared);
        }
    }
    for (PdoLayout& layout : PdoLayoutsOfFile(node, *shared)) {
        // The node's own parameters, where SetPdo gave them, are newer than the file.
        const bool readFromNode =
            std::any_of(state_->pdos.begin(), state_->pdos.end(), [&layout](const auto& entry) {
                const PdoLayout& known = entry.second.layout;
                return entry.second.fromNode && known.node == layout.node &&
                       known.transmit == layout.transmit && known.number == layout.number;
            });
        if (!readFromNode) {
            state_->Insert(std::move(layout), false);
        }
    }
    state_->files[node] = std::move(shared);
}

void BusDecoder::SetPdo(PdoLayout layout) {
    layout.cobId &= 0x1FFFFFFFu;
    for (PdoValueLayout& value : layout.values) {
        value.name = Utf8Name(std::move(value.name));
    }
    if (layout.node >= 1 && layout.node < kNodes && state_->files[layout.node]) {
        NameValuesFromFile(layout, *state_->files[layout.node]);
    }
    // The node holds this PDO at this identifier now: wherever it was before is stale.
    std::erase_if(state_->pdos, [&layout](const auto& entry) {
        const PdoLayout& old = entry.second.layout;
        return old.node == layout.node && old.transmit == layout.transmit &&
               old.number == layout.number;
    });
    state_->Insert(std::move(layout), true);
}

std::vector<PdoLayout> BusDecoder::Pdos() const {
    std::vector<PdoLayout> layouts;
    layouts.reserve(state_->pdos.size());
    for (const auto& [key, known] : state_->pdos) {
        layouts.push_back(known.layout);
    }
    std::sort(layouts.begin(), layouts.end(), [](const PdoLayout& a, const PdoLayout& b) {
        return std::tuple(a.node, !a.transmit, a.number, a.cobId) <
               std::tuple(b.node, !b.transmit, b.number, b.cobId);
    });
    return layouts;
}

std::shared_ptr<const eds::EdsFile> BusDecoder::NodeDescription(std::uint8_t node) const {
    return node >= 1 && node < kNodes ? state_->files[node] : nullptr;
}

Service BusDecoder::ServiceOf(const BusFrame& frame) const {
    return state_->ServiceOfFrame(frame);
}

std::optional<std::uint8_t> BusDecoder::NodeOf(const BusFrame& frame) const {
    if (const PdoLayout* layout = state_->FindPdo(frame)) {
        if (layout->node >= 1 && layout->node < kNodes) {
            return layout->node;
        }
        return std::nullopt;
    }
    switch (ServiceOf(frame)) {
        case Service::kNmt: {
            // The command's target, the one node a frame of no identifier of its own names.
            const auto bytes = Payload(frame);
            if (bytes.size() >= 2 && bytes[1] >= 1 && bytes[1] < kNodes) {
                return bytes[1];
            }
            return std::nullopt;
        }
        case Service::kEmcy:
        case Service::kPdo:
        case Service::kSdo:
        case Service::kHeartbeat:
            return static_cast<std::uint8_t>(frame.id & 0x7F);
        default:
            return std::nullopt;
    }
}

DecodedFrame BusDecoder::Decode(const BusFrame& frame) {
    DecodedFrame decoded = state_->Decode(frame);
    AppendProblemToSummary(decoded);
    return decoded;
}

DecodedFrame BusDecoder::State::Decode(const BusFrame& frame) {
    if (const PdoLayout* layout = FindPdo(frame)) {
        return DecodePdo(frame, *layout);
    }
    const Service service = ServiceOfFrame(frame);
    const auto node = static_cast<std::uint8_t>(frame.id & 0x7F);
    switch (service) {
        case Service::kNmt:
            return DecodeNmt(frame);
        case Service::kSync:
            return DecodeSync(frame);
        case Service::kTime:
            return DecodeTime(frame);
        case Service::kEmcy:
            return DecodeEmcy(frame, node);
        case Service::kPdo: {
            const auto pdo = PredefinedPdoOf(frame.id);
            return DecodeUnmappedPdo(frame, node, pdo->transmit, pdo->number);
        }
        case Service::kSdo: {
            const bool fromServer = frame.id < 0x600;
            return sdo[node].Decode(frame, node, fromServer, files[node].get());
        }
        case Service::kHeartbeat: {
            bool& requested = guardingRequested[node];
            DecodedFrame decoded = DecodeErrorControl(frame, node, requested);
            requested = frame.remote;
            return decoded;
        }
        case Service::kLss:
            return DecodeLss(frame, frame.id == 0x7E5);
        case Service::kOther:
            break;
    }
    return DecodeOther(frame);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
