// The LSS slave fed arbitrary frames on 0x7E5 (and NMT commands), twice: the protocol
// alone (LssSlave) and inside a node that starts unconfigured (NodeCore), as the bus
// delivers them.
//
// Each input is a list of 9-byte records: a control byte (bit 0: an NMT command of the
// first two data bytes instead of an LSS frame; bit 1: a DLC of 7 instead of 8; bit 2: the
// store fails with a media error; bit 3: the protocol's slave acts as configured, node 5)
// and the 8 data bytes.
//
// Checked: the slave is in exactly one state and answers only what that state allows
// (configuration services in configuration only, switch selective's answer only on the
// step that switches it, fastscan only while unconfigured and waiting), answers on 0x7E4
// with 8 bytes and the request's specifier, pending values stay valid (id 1..127 or
// none, a rate of the table), and a node without an id sends nothing but LSS answers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "lss/lss_slave.h"
#include "node/default_device.h"
#include "node/node_core.h"
#include "tavikcan/sim/bit_rate.h"

namespace {

using namespace tavikcan::sim;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

constexpr LssIdentity kIdentity{kBuiltInVendorId, kBuiltInProductCode, kBuiltInRevision,
                                kUnconfiguredSerialBase + 1};

class NullSink : public NodeSink {
  public:
    void Emit(const NodeCore&, NodeEmission&&) override {}
    void TimersChanged() override {}
};

bool ValidId(std::uint8_t id) {
    return (id >= 1 && id <= 127) || id == kUnconfiguredNodeId;
}

void CheckProtocol(const LssSlave& slave, LssState before, std::uint8_t active,
                   const CanFrame& frame, const LssSlave::Outcome& outcome) {
    const LssState after = slave.State();
    Check(after == LssState::kWaiting || after == LssState::kConfiguration);
    Check(ValidId(slave.PendingNodeId()));
    if (auto rate = slave.PendingBitRate()) {
        Check(BaudIndexOfBitRate(*rate).has_value());
    }
    const std::uint8_t cs = frame.data[0];
    if (before != after) {
        Check(frame.dlc == 8 && (cs == 0x04 || cs == 0x43 || cs == 0x51));
        Check(cs != 0x51 || (active == kUnconfiguredNodeId && after == LssState::kConfiguration));
    }
    if (outcome.take_pending_id) {
        Check(cs == 0x04 && frame.data[1] == 0 && active == kUnconfiguredNodeId &&
              slave.PendingNodeId() != kUnconfiguredNodeId);
    }
    if (outcome.switch_delay_ms) {
        Check(cs == 0x15 && before == LssState::kConfiguration);
    }
    if (!outcome.answer) {
        return;
    }
    const CanFrame& answer = *outcome.answer;
    Check(frame.dlc == 8);
    Check(answer.id == kLssSlaveId && answer.dlc == 8 && !answer.extended && !answer.remote);
    const std::uint8_t reply = answer.data[0];
    switch (reply) {
        case 0x11:
        case 0x13:
        case 0x17:
        case 0x5A:
        case 0x5B:
        case 0x5C:
        case 0x5D:
        case 0x5E:
            Check(cs == reply && before == LssState::kConfiguration);
            break;
        case 0x44:
            Check(cs == 0x43 && before == LssState::kWaiting &&
                  after == LssState::kConfiguration);
            break;
        case 0x4F:
            Check(cs == 0x4B ||
                  (cs == 0x51 && active == kUnconfiguredNodeId && before == LssState::kWaiting));
            break;
        case 0x50:
            Check(cs == 0x4C && active == kUnconfiguredNodeId);
            break;
        default:
            Check(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LssSlave slave(kUnconfiguredNodeId, std::nullopt);
    bool store_fails = false;
    const LssSlave::StoreFunction store = [&](const LssIdentity&, const LssStoredSettings& s) {
        Check(ValidId(s.node_id));
        return store_fails ? LssStoreResult::kMediaError : LssStoreResult::kOk;
    };

    NodeCore::Setup setup = DefaultDeviceSetup(kUnconfiguredNodeId, kIdentity.serial);
    auto node = std::make_shared<NodeCore>(std::move(setup));
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    node->Attach(std::make_shared<NullSink>(), start);
    auto now = start;

    for (std::size_t at = 0; at + 9 <= size; at += 9) {
        const std::uint8_t control = data[at];
        CanFrame frame;
        frame.id = (control & 1) != 0 ? 0x000 : kLssMasterId;
        frame.dlc = (control & 1) != 0 ? 2 : (control & 2) != 0 ? 7 : 8;
        for (std::size_t i = 0; i < frame.dlc; ++i) {
            frame.data[i] = data[at + 1 + i];
        }
        store_fails = (control & 4) != 0;

        if (frame.id == kLssMasterId) {
            const std::uint8_t active = (control & 8) != 0 ? 5 : kUnconfiguredNodeId;
            const LssState before = slave.State();
            const LssSlave::Outcome outcome = slave.Handle(frame, active, kIdentity, store);
            CheckProtocol(slave, before, active, frame, outcome);
        }

        const bool unconfigured_before = !node->Configured();
        NodeEmission out;
        node->HandleFrame(frame, now, out);
        now += std::chrono::milliseconds(1 + data[at + 8] % 64);
        node->RunTimers(now, out);
        Check(ValidId(node->Id()));
        Check(node->Identity() == kIdentity);  // LSS never changes what it addresses
        if (unconfigured_before && !node->Configured()) {
            for (const CanFrame& sent : out.frames) {
                Check(sent.id == kLssSlaveId);
            }
            Check(node->State() == NmtState::kBootUp);
        }
        if (out.node_id_changed && node->Configured()) {
            // It took an id: its boot-up message on that id, before anything else of it.
            bool boot_up = false;
            for (const CanFrame& sent : out.frames) {
                boot_up = boot_up || (sent.id == 0x700u + node->Id() && sent.data[0] == 0);
            }
            Check(boot_up || node->Offline());
        }
    }
    node->Detach();
    return 0;
}
