#include "fake_lss_bus.h"

#include <algorithm>

namespace tavikcan::lss_test {

namespace {

std::uint32_t Value32(const LinkFrame& frame) {
    return static_cast<std::uint32_t>(frame.data[1]) |
           static_cast<std::uint32_t>(frame.data[2]) << 8 |
           static_cast<std::uint32_t>(frame.data[3]) << 16 |
           static_cast<std::uint32_t>(frame.data[4]) << 24;
}

std::vector<std::uint8_t> WithValue(std::uint8_t cs, std::uint32_t value) {
    return {cs, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace

void FakeLssBus::Send(const LinkFrame& frame) {
    sent.push_back(frame);
    if (frame.id != 0x7E5 || frame.size != 8) {
        return;
    }
    for (FakeSlave& slave : slaves) {
        Handle(slave, frame);
    }
}

void FakeLssBus::Answer(FakeSlave& slave, std::vector<std::uint8_t> bytes) {
    if (slave.silent) {
        return;
    }
    LinkFrame answer;
    answer.id = 0x7E4;
    answer.size = 8;
    std::copy(bytes.begin(), bytes.end(), answer.data.begin());
    received_.push_back(answer);
    for (int i = 1; i < slave.copies; ++i) {
        late_.push_back(answer);
    }
}

void FakeLssBus::Handle(FakeSlave& slave, const LinkFrame& frame) {
    const std::uint8_t cs = frame.data[0];
    const std::uint32_t value = Value32(frame);
    const bool unconfigured = slave.nodeId == 0xFF;
    switch (cs) {
        case 0x04:
            if (frame.data[1] == 0) {
                if (slave.configuration && unconfigured && slave.pendingId != 0xFF &&
                    slave.takesId) {
                    slave.nodeId = slave.pendingId;
                }
                slave.configuration = false;
            } else if (frame.data[1] == 1) {
                slave.configuration = true;
            }
            return;
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43: {
            const auto field = static_cast<LssField>(cs - 0x40);
            const int stage = cs - 0x40;
            if (stage == 0) {
                slave.selectiveMatched = 0;
            }
            if (stage == slave.selectiveMatched && slave.identity[field] == value) {
                ++slave.selectiveMatched;
            } else {
                slave.selectiveMatched = -1;
            }
            if (stage == 3 && slave.selectiveMatched == 4 && !slave.configuration) {
                slave.configuration = true;
                Answer(slave, {0x44});
            }
            return;
        }
        case 0x46:
        case 0x47:
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4B:
            slave.range[cs - 0x46] = value;
            if (cs == 0x4B && slave.range[0] == slave.identity.vendorId &&
                slave.range[1] == slave.identity.productCode &&
                slave.range[2] <= slave.identity.revisionNumber &&
                slave.identity.revisionNumber <= slave.range[3] &&
                slave.range[4] <= slave.identity.serialNumber &&
                slave.identity.serialNumber <= slave.range[5]) {
                Answer(slave, {0x4F});
            }
            return;
        case 0x4C:
            if (unconfigured) {
                Answer(slave, {0x50});
            }
            return;
        case 0x51: {
            if (slave.configuration || !unconfigured) {
                return;
            }
            const std::uint8_t bitChecked = frame.data[5];
            const std::uint8_t sub = frame.data[6];
            const std::uint8_t next = frame.data[7];
            if (bitChecked == 0x80) {
                slave.fastscanField = 0;
                Answer(slave, {0x4F});
                return;
            }
            if (bitChecked > 31 || sub > 3 || next > 3 || slave.fastscanField != sub) {
                return;
            }
            const std::uint32_t mine = slave.identity[static_cast<LssField>(sub)];
            if (((mine ^ value) >> bitChecked) != 0) {
                return;
            }
            Answer(slave, {0x4F});
            if (bitChecked == 0) {
                if (sub == 3 && next == 0) {
                    slave.fastscanField = -1;
                    slave.configuration = true;
                } else {
                    slave.fastscanField = next;
                }
            }
            return;
        }
        default:
            break;
    }
    if (!slave.configuration) {
        return;
    }
    switch (cs) {
        case 0x11: {
            const std::uint8_t id = frame.data[1];
            const bool valid = (id >= 1 && id <= 127) || id == 0xFF;
            if (valid) {
                slave.pendingId = id;
            }
            Answer(slave, {0x11, static_cast<std::uint8_t>(valid ? 0 : 1)});
            return;
        }
        case 0x13: {
            const bool known = frame.data[1] == 0 && slave.tableIndexes.count(frame.data[2]) != 0;
            if (known) {
                slave.pendingTableIndex = frame.data[2];
            }
            Answer(slave, {0x13, static_cast<std::uint8_t>(known ? 0 : 1)});
            return;
        }
        case 0x15:
            slave.activatedDelay = static_cast<std::uint16_t>(frame.data[1] | frame.data[2] << 8);
            return;
        case 0x17:
            if (slave.storeError == 0) {
                slave.storedId = slave.pendingId;
            }
            Answer(slave, {0x17, slave.storeError});
            return;
        case 0x5A:
        case 0x5B:
        case 0x5C:
        case 0x5D:
            Answer(slave, WithValue(cs, slave.identity[static_cast<LssField>(cs - 0x5A)]));
            return;
        case 0x5E:
            Answer(slave, {0x5E, slave.nodeId});
            return;
        default:
            return;
    }
}

std::optional<LinkFrame> FakeLssBus::Receive(Clock::time_point) {
    std::optional<LinkFrame> frame;
    if (!received_.empty()) {
        frame = received_.front();
        received_.pop_front();
    }
    // The master's wait ends here: what was late has arrived by the next call.
    received_.insert(received_.end(), late_.begin(), late_.end());
    late_.clear();
    return frame;
}

void FakeLssBus::Drain() {
    received_.clear();
}

std::size_t FakeLssBus::FastscanRequests() const {
    return static_cast<std::size_t>(std::count_if(
        sent.begin(), sent.end(), [](const LinkFrame& frame) { return frame.data[0] == 0x51; }));
}

}  // namespace tavikcan::lss_test
