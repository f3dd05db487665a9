// A node as an LSS slave: its answers, a new node id, the bit-rate switch.

#include "lss/lss_store.h"
#include "node/node_core.h"
#include "node/node_text.h"

namespace tavikcan::sim {

LssIdentity NodeCore::IdentityLocked() const {
    LssIdentity identity;
    identity.vendor_id = static_cast<std::uint32_t>(ReadNumber(0x1018, 1, 0));
    identity.product_code = static_cast<std::uint32_t>(ReadNumber(0x1018, 2, 0));
    identity.revision = static_cast<std::uint32_t>(ReadNumber(0x1018, 3, 0));
    identity.serial = static_cast<std::uint32_t>(ReadNumber(0x1018, 4, 0));
    return identity;
}

void NodeCore::HandleLss(const CanFrame& frame, SteadyTime now, NodeEmission& out) {
    LssSlave::StoreFunction store;
    if (lss_store_) {
        // The file is written here, on the thread delivering the frame, under this node's
        // lock: the store takes only its own lock and calls nobody.
        store = [this](const LssIdentity& identity, const LssStoredSettings& settings) {
            return lss_store_->Save(identity, settings);
        };
    }
    LssSlave::Outcome outcome = lss_.Handle(frame, id_, IdentityLocked(), store);
    if (!outcome.log.empty()) {
        out.log_lines.push_back("node " + Hex(id_, 2) + ": " + outcome.log);
    }
    if (outcome.answer) {
        out.frames.push_back(*outcome.answer);
    }
    if (outcome.take_pending_id) {
        // An unconfigured node takes its new id on the switch to waiting and boots.
        ApplyNodeId(lss_.PendingNodeId(), out);
        dictionary_.ResetToDefaults(0x1000, 0x1FFF);
        RefreshCommunication();
        Boot(now, out);
    }
    if (outcome.switch_delay_ms) {
        BeginBitRateSwitch(std::chrono::milliseconds(*outcome.switch_delay_ms), now, out);
    }
}

void NodeCore::ApplyNodeId(std::uint8_t id, NodeEmission& out) {
    const std::uint8_t old = id_;
    id_.store(id, std::memory_order_release);
    sdo_ = SdoServer(id);
    lss_.SetPendingNodeId(id);
    if (dictionary_for_id_) {
        // COB-IDs with the node id in them get the new id's defaults; the device type and
        // identity stay (what the device is, and what LSS addresses it by).
        const ObjectDictionary fresh = dictionary_for_id_(id);
        for (const auto& [key, entry] : fresh.Entries()) {
            if (entry.index <= 0x1000 || entry.index > 0x1FFF || entry.index == 0x1018) {
                continue;
            }
            if (ObjectEntry* mine = dictionary_.Find(entry.index, entry.subindex)) {
                mine->default_value = entry.default_value;
            }
        }
    }
    out.node_id_changed = true;
    out.log_lines.push_back(
        "node " + Hex(old, 2) + ": LSS node id " +
        (id == kUnconfiguredNodeId ? std::string("none (unconfigured)") : Hex(id, 2)) + " active");
}

void NodeCore::BeginBitRateSwitch(std::chrono::milliseconds delay, SteadyTime now,
                                  NodeEmission& out) {
    if (delay.count() == 0) {
        FinishBitRateSwitch(out);
        return;
    }
    rate_switch_at_ = now + delay;
    rate_resume_at_ = now + 2 * delay;
    schedule_changed_ = true;
    out.timers_changed = true;
}

void NodeCore::FinishBitRateSwitch(NodeEmission& out) {
    const std::uint32_t rate = lss_.ActiveBitRate().value_or(0);
    explicit_rate_.store(rate, std::memory_order_release);
    out.bit_rate_switched = true;
}

}  // namespace tavikcan::sim
