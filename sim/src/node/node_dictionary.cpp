// A node's dictionary as the SDO server and the Node handle reach it, and what a
// write sets off.

#include "node/node_core.h"

#include <algorithm>

#include "node/abort_codes.h"
#include "node/data_type.h"
#include "node/node_text.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

// Two ways into the dictionary meet here. SDO transfers come through the backend calls with mutex_
// already held and get an abort code back, 0 meaning success; the handle's calls take mutex_
// themselves and throw ObjectAccessError instead. Accepted writes from both end in StoreValue and
// then AfterWrite, which brings timers, PDO configuration, error history and the monitored object
// in line with the new bytes.
bool IsTpdoCommunication(std::uint16_t index) {
    return index >= 0x1800 && index <= 0x19FF;
}
bool IsTpdoMapping(std::uint16_t index) {
    return index >= 0x1A00 && index <= 0x1BFF;
}

}  // namespace

std::uint32_t NodeCore::ReadForUpload(std::uint16_t index, std::uint8_t subindex,
                                      std::vector<std::uint8_t>& value) {
    // A zero result is what allows Find to be dereferenced below without a null check.
    if (std::uint32_t code = dictionary_.CheckExists(index, subindex)) {
        return code;
    }
    const ObjectEntry& entry = *dictionary_.Find(index, subindex);
    if (!Readable(entry.access)) {
        return abort_code::kWriteOnly;
    }
    value = entry.value;
    return 0;
}

std::uint32_t NodeCore::CheckDownload(std::uint16_t index, std::uint8_t subindex,
                                      std::optional<std::size_t> size, std::size_t& capacity,
                                      std::size_t& fixed_size) {
    if (std::uint32_t code = dictionary_.CheckExists(index, subindex)) {
        return code;
    }
    const ObjectEntry& entry = *dictionary_.Find(index, subindex);
    if (!Writable(entry.access)) {
        return abort_code::kReadOnly;
    }
    // A refused write is answered at its initiate, whichever transfer it would be.
    for (const auto& key : {std::pair<std::uint16_t, int>{index, subindex},
                            std::pair<std::uint16_t, int>{index, -1}}) {
        if (const auto found = write_refusals_.find(key); found != write_refusals_.end()) {
            return found->second;
        }
    }
    fixed_size = FixedSize(entry.data_type);
    capacity = fixed_size != 0 ? fixed_size : entry.capacity;
    if (size) {
        if (fixed_size != 0 && *size < fixed_size) {
            return abort_code::kLengthTooLow;
        }
        if (*size > capacity) {
            return abort_code::kLengthTooHigh;
        }
    }
    return 0;
}

std::uint32_t NodeCore::WriteFromDownload(std::uint16_t index, std::uint8_t subindex,
                                          std::span<const std::uint8_t> value) {
    ObjectEntry* entry = dictionary_.Find(index, subindex);
    if (entry == nullptr) {
        return dictionary_.CheckExists(index, subindex);
    }
    if (std::uint32_t code = dictionary_.CheckValue(*entry, value, true)) {
        return code;
    }
    if (index == 0x1003 && subindex == 0 && !value.empty() && value[0] != 0) {
        return abort_code::kInvalidValue;  // the error history can only be cleared
    }
    if (std::uint32_t code = ValidateMappingWrite(*entry, value)) {
        return code;
    }
    if (std::uint32_t code = ValidateCobIdWrite(*entry, value)) {
        return code;
    }
    // The frames an accepted write causes (an EMCY from a monitored object) are sent
    // after the SDO response, through the node's sink.
    StoreValue(*entry, value, sdo_side_effects_);
    return 0;
}

void NodeCore::StoreValue(ObjectEntry& entry, std::span<const std::uint8_t> value,
                          NodeEmission& out) {
    // The entry takes on the length of the written value too. The bytes must be in place before
    // AfterWrite, whose steps work from the stored value.
    entry.value.assign(value.begin(), value.end());
    AfterWrite(entry, out);
}

void NodeCore::AfterWrite(const ObjectEntry& entry, NodeEmission& out) {
    if (entry.index == 0x1005 || (entry.index >= 0x1400 && entry.index <= 0x1BFF)) {
        RefreshCommunication();  // before the TPDO is scheduled with its new timer
    }
    // On a node that is detached or still booting, a new period is only stored and no heartbeat is
    // scheduled from here.
    if (entry.index == 0x1017 && entry.subindex == 0 && state_ != NmtState::kBootUp && attached_) {
        ScheduleHeartbeat(std::chrono::steady_clock::now());
    }
    if (IsTpdoCommunication(entry.index) || IsTpdoMapping(entry.index)) {
        const SteadyTime now = std::chrono::steady_clock::now();
        // Both parameter ranges of one TPDO give the same number: 0x1802 and 0x1A02 both give 2,
        // which is TPDO3. A write to any subindex of either reschedules it.
        const auto number = static_cast<std::uint16_t>(
            IsTpdoCommunication(entry.index) ? entry.index - 0x1800 : entry.index - 0x1A00);
        for (auto& tpdo : tpdos_) {
            if (tpdo.number == number && attached_) {
                ScheduleTpdo(tpdo, now);
            }
        }
    }
    if (entry.index == 0x1003 && entry.subindex == 0) {
        // Writing 0 clears the error history.
        for (std::uint8_t sub = 1; sub != 0; ++sub) {
            // The loop ends at the first gap or, with 1 to 255 all present, when sub wraps round
            // to 0.
            ObjectEntry* field = dictionary_.Find(0x1003, sub);
            if (field == nullptr) {
                break;
            }
            // Zeroed in place, so each field keeps its length and AfterWrite is not entered again.
            std::fill(field->value.begin(), field->value.end(), 0);
        }
    }
    CheckMonitor(entry, out);
}

bool NodeCore::HasObject(std::uint16_t index, std::uint8_t subindex) const {
    std::lock_guard lock(mutex_);
    return dictionary_.Find(index, subindex) != nullptr;
}

// Access rights are not looked at, so an object that is write-only over SDO can be read here. The
// copy is made before the lock is released.
std::vector<std::uint8_t> NodeCore::ReadLocal(std::uint16_t index, std::uint8_t subindex) const {
    std::lock_guard lock(mutex_);
    if (std::uint32_t code = dictionary_.CheckExists(index, subindex)) {
        throw ObjectAccessError(code, "node " + Hex(id_, 2) + " has no object " + Hex(index, 4) +
                                          "sub" + Hex(subindex, 1));
    }
    return dictionary_.Find(index, subindex)->value;
}

std::uint16_t NodeCore::TypeOf(std::uint16_t index, std::uint8_t subindex) const {
    std::lock_guard lock(mutex_);
    if (std::uint32_t code = dictionary_.CheckExists(index, subindex)) {
        throw ObjectAccessError(code, "node " + Hex(id_, 2) + " has no object " + Hex(index, 4) +
                                          "sub" + Hex(subindex, 1));
    }
    return dictionary_.Find(index, subindex)->data_type;
}

void NodeCore::WriteLocal(std::uint16_t index, std::uint8_t subindex,
                          std::span<const std::uint8_t> value) {
    // Declared outside the locked block so that it can be emitted after unlocking. If a check
    // throws, nothing has been stored or emitted.
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        ObjectEntry* entry = dictionary_.Find(index, subindex);
        const std::string name =
            "node " + Hex(id_, 2) + " object " + Hex(index, 4) + "sub" + Hex(subindex, 1);
        if (entry == nullptr) {
            throw ObjectAccessError(dictionary_.CheckExists(index, subindex),
                                    name + " does not exist");
        }
        if (std::uint32_t code = dictionary_.CheckValue(*entry, value, false)) {
            throw ObjectAccessError(
                code, name + ": value of " + std::to_string(value.size()) + " bytes does not fit");
        }
        StoreValue(*entry, value, out);
    }
    // True because the write may have moved a heartbeat or TPDO deadline.
    EmitOutsideLock(std::move(out), true);
}

void NodeCore::RefuseWrites(std::uint16_t index, std::optional<std::uint8_t> subindex,
                            std::uint32_t abort_code) {
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        const std::string object =
            Hex(index, 4) + (subindex ? "sub" + Hex(*subindex, 1) : std::string());
        if (subindex) {
            if (std::uint32_t code = dictionary_.CheckExists(index, *subindex)) {
                throw ObjectAccessError(code, "node " + Hex(id_, 2) + " has no object " + object);
            }
        } else if (!dictionary_.HasIndex(index)) {
            throw ObjectAccessError(abort_code::kNoObject,
                                    "node " + Hex(id_, 2) + " has no object " + object);
        }
        write_refusals_[{index, subindex ? int{*subindex} : -1}] = abort_code;
        out.log_lines.push_back("node " + Hex(id_, 2) + ": refuses writes to " + object +
                                " with abort " + Hex(abort_code, 8));
    }
    EmitOutsideLock(std::move(out), false);
}

void NodeCore::AcceptWrites(std::uint16_t index, std::optional<std::uint8_t> subindex) {
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        if (write_refusals_.erase({index, subindex ? int{*subindex} : -1}) == 0) {
            return;
        }
        out.log_lines.push_back("node " + Hex(id_, 2) + ": accepts writes to " + Hex(index, 4) +
                                (subindex ? "sub" + Hex(*subindex, 1) : std::string()) + " again");
    }
    EmitOutsideLock(std::move(out), false);
}

void NodeCore::SetIdentityEntry(std::uint16_t index, std::uint8_t subindex, std::uint32_t value) {
    const std::vector<std::uint8_t> bytes = EncodeUnsigned(value, 4);
    if (ObjectEntry* entry = dictionary_.Find(index, subindex);
        entry && FixedSize(entry->data_type) == 4) {
        entry->value = bytes;
        entry->default_value = bytes;
        if (Writable(entry->access)) {
            entry->access = Access::kReadOnly;  // what a device is, no client changes
        }
    } else {
        ObjectEntry added;
        added.index = index;
        added.subindex = subindex;
        added.name = index == 0x1000 ? "Device type" : "Identity";
        added.data_type = 0x0007;  // UNSIGNED32
        added.access = Access::kReadOnly;
        added.value = bytes;
        added.default_value = bytes;
        dictionary_.Add(std::move(added));
    }
    if (index != 0x1018) {
        return;
    }
    // Sub-index 0 tells the highest sub-index there is.
    ObjectEntry* highest = dictionary_.Find(0x1018, 0);
    if (highest == nullptr) {
        ObjectEntry added;
        added.index = 0x1018;
        added.name = "Identity: highest sub-index";
        added.data_type = 0x0005;  // UNSIGNED8
        added.access = Access::kReadOnly;
        added.value = {subindex};
        added.default_value = {subindex};
        dictionary_.Add(std::move(added));
    } else if (highest->value.size() == 1 && highest->value[0] < subindex) {
        highest->value = {subindex};
        highest->default_value = {subindex};
    }
}

void NodeCore::SetDeviceIdentity(const DeviceIdentity& identity) {
    NodeEmission out;
    {
        std::lock_guard lock(mutex_);
        const std::pair<const std::optional<std::uint32_t>*, std::uint8_t> fields[] = {
            {&identity.vendor_id, 1},
            {&identity.product_code, 2},
            {&identity.revision, 3},
            {&identity.serial, 4}};
        if (identity.device_type) {
            SetIdentityEntry(0x1000, 0, *identity.device_type);
        }
        for (const auto& [value, subindex] : fields) {
            if (*value) {
                SetIdentityEntry(0x1018, subindex, **value);
            }
        }
        out.log_lines.push_back("node " + Hex(id_, 2) + ": identity " + ToString(identity));
    }
    EmitOutsideLock(std::move(out), false);
}

// Callers hold mutex_. A missing object and one of a non-integer type both yield the fallback.
std::uint64_t NodeCore::ReadNumber(std::uint16_t index, std::uint8_t subindex,
                                   std::uint64_t fallback) const {
    const ObjectEntry* entry = dictionary_.Find(index, subindex);
    if (entry == nullptr || !IsInteger(entry->data_type)) {
        return fallback;
    }
    return DecodeUnsigned(entry->value);
}

}  // namespace tavikcan::sim
