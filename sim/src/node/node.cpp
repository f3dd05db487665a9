/*
 * The public handle of a simulated node. It keeps no state beyond a shared pointer to the
 * NodeCore, and most methods simply forward to it. The typed accessors do work of their own: they
 * ask the core for the type of the object, check that the value suits it, and convert between C++
 * values and the encoded bytes that the core reads and writes. A mismatch found here is thrown as
 * an ObjectAccessError with an SDO abort code before anything is written.
 */
#include "tavikcan/sim/node.h"

#include <cstdint>
#include <cstdio>

#include "node/abort_codes.h"
#include "node/data_type.h"
#include "node/node_core.h"
#include "tavikcan/eds/unicode_string.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

// Returns the error and leaves the throw to the caller, so the exit stays visible there. A typical
// text is "object 1008sub0 is not an integer".
ObjectAccessError TypeMismatch(std::uint16_t index, std::uint8_t subindex, const char* wanted) {
    char text[96];
    std::snprintf(text, sizeof text, "object %04Xsub%X is not %s", index, subindex, wanted);
    return ObjectAccessError(abort_code::kLengthMismatch, text);
}

}  // namespace

// Shares ownership, so copies of a Node act on one and the same core. The pointer must not be
// null: the methods use it without a check.
Node::Node(std::shared_ptr<NodeCore> core) : core_(std::move(core)) {}

std::uint8_t Node::Id() const {
    return core_->Id();
}
bool Node::Configured() const {
    return core_->Configured();
}
LssIdentity Node::Identity() const {
    return core_->Identity();
}
LssState Node::LssSlaveState() const {
    return core_->LssSlaveState();
}
std::uint8_t Node::PendingNodeId() const {
    return core_->PendingNodeId();
}
std::optional<std::uint32_t> Node::PendingBitRate() const {
    return core_->PendingBitRate();
}
std::optional<std::uint32_t> Node::BitRate() const {
    return core_->NodeBitRate();
}
std::string Node::Description() const {
    return core_->Description();
}

bool Node::HasObject(std::uint16_t index, std::uint8_t subindex) const {
    return core_->HasObject(index, subindex);
}

// Gives the encoded bytes as they are, with no look at the type; the typed readers below decode
// them.
std::vector<std::uint8_t> Node::Read(std::uint16_t index, std::uint8_t subindex) const {
    return core_->ReadLocal(index, subindex);
}

void Node::Write(std::uint16_t index, std::uint8_t subindex, std::span<const std::uint8_t> value) {
    core_->WriteLocal(index, subindex, value);
}

// Signed types are accepted too, but their bytes are read as unsigned: an INTEGER16 holding -1,
// bytes FF FF, gives 65535. ReadSigned gives the -1.
std::uint64_t Node::ReadUnsigned(std::uint16_t index, std::uint8_t subindex) const {
    if (!IsInteger(core_->TypeOf(index, subindex))) {
        throw TypeMismatch(index, subindex, "an integer");
    }
    return DecodeUnsigned(core_->ReadLocal(index, subindex));
}

std::int64_t Node::ReadSigned(std::uint16_t index, std::uint8_t subindex) const {
    const std::uint16_t type = core_->TypeOf(index, subindex);
    if (!IsInteger(type)) {
        throw TypeMismatch(index, subindex, "an integer");
    }
    auto value = core_->ReadLocal(index, subindex);
    // Sign extension must depend on the type: the byte FF is -1 in an INTEGER8 but 255 in an
    // UNSIGNED8.
    return IsSignedInteger(type) ? DecodeSigned(value)
                                 : static_cast<std::int64_t>(DecodeUnsigned(value));
}

// Accepts objects of other types as well and then returns their bytes unchanged, zero bytes
// included. UNICODE_STRING alone is converted, from UTF-16LE to UTF-8.
std::string Node::ReadString(std::uint16_t index, std::uint8_t subindex) const {
    auto value = core_->ReadLocal(index, subindex);
    if (core_->TypeOf(index, subindex) == data_type::kUnicodeString) {
        return eds::Utf16LeToUtf8(value);
    }
    return std::string(value.begin(), value.end());
}

void Node::WriteUnsigned(std::uint16_t index, std::uint8_t subindex, std::uint64_t value) {
    const std::uint16_t type = core_->TypeOf(index, subindex);
    if (!IsInteger(type)) {
        throw TypeMismatch(index, subindex, "an integer");
    }
    const std::size_t size = FixedSize(type);
    // The comparison with INT64_MAX has to come before the cast: 0xFFFFFFFFFFFFFFFF would turn
    // into -1 and then fit any signed type. BOOLEAN has a check of its own because its size alone
    // would let values above 1 through.
    const bool fits = IsSignedInteger(type) ? value <= static_cast<std::uint64_t>(INT64_MAX) &&
                                                  FitsSigned(static_cast<std::int64_t>(value), size)
                                            : FitsUnsigned(value, size) &&
                                                  (type != data_type::kBoolean || value <= 1);
    if (!fits) {
        // The value is unsigned, so it can miss a range only at the upper end.
        throw ObjectAccessError(abort_code::kValueTooHigh,
                                std::to_string(value) + " does not fit the object");
    }
    core_->WriteLocal(index, subindex, EncodeUnsigned(value, size));
}

// Accepts signed and unsigned objects. For unsigned ones a negative value is refused here, and the
// rest goes through WriteUnsigned and its range check.
void Node::WriteSigned(std::uint16_t index, std::uint8_t subindex, std::int64_t value) {
    const std::uint16_t type = core_->TypeOf(index, subindex);
    if (!IsInteger(type)) {
        throw TypeMismatch(index, subindex, "an integer");
    }
    if (IsUnsignedInteger(type)) {
        if (value < 0) {
            throw ObjectAccessError(abort_code::kValueTooLow,
                                    std::to_string(value) + " does not fit the object");
        }
        WriteUnsigned(index, subindex, static_cast<std::uint64_t>(value));
        return;
    }
    const std::size_t size = FixedSize(type);
    if (!FitsSigned(value, size)) {
        // The sign tells which bound was missed: for an INTEGER8, -129 is too low and 128 too
        // high.
        throw ObjectAccessError(value < 0 ? abort_code::kValueTooLow : abort_code::kValueTooHigh,
                                std::to_string(value) + " does not fit the object");
    }
    // The cast keeps the two's complement bits, and encoding at the object's size keeps the low
    // bytes: -2 in an INTEGER16 is stored as FE FF. The check above makes sure that the bytes cut
    // off hold nothing but the sign.
    core_->WriteLocal(index, subindex, EncodeUnsigned(static_cast<std::uint64_t>(value), size));
}

// Takes strings and domains. Text for a UNICODE_STRING is converted first, so "A" is written as 41
// 00; for the other types the bytes go in unchanged.
void Node::WriteString(std::uint16_t index, std::uint8_t subindex, const std::string& value) {
    const std::uint16_t type = core_->TypeOf(index, subindex);
    if (!IsVariableSize(type)) {
        throw TypeMismatch(index, subindex, "a string or domain");
    }
    if (type == data_type::kUnicodeString) {
        auto utf16 = eds::Utf8ToUtf16Le(value);
        // Thrown before the write, so invalid text leaves the object as it was.
        if (!utf16) {
            throw ObjectAccessError(abort_code::kInvalidValue, "the text is not valid UTF-8");
        }
        core_->WriteLocal(index, subindex, *utf16);
        return;
    }
    // The span only views the caller's string, without its terminating zero, and is valid for the
    // length of this call.
    core_->WriteLocal(index, subindex,
                      std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

NmtState Node::State() const {
    return core_->State();
}
void Node::SetState(NmtState state) {
    core_->SetStateLocal(state);
}
void Node::SetStartState(NmtState state) {
    core_->SetStartState(state);
}
NmtState Node::StartState() const {
    return core_->StartState();
}
void Node::SetDeviceIdentity(const DeviceIdentity& identity) {
    core_->SetDeviceIdentity(identity);
}
// This switch and the ones below are forwarded separately; nothing here combines them or resets
// one when another is set.
void Node::SetSilent(bool silent) {
    core_->SetSilent(silent);
}
bool Node::Silent() const {
    return core_->Silent();
}
void Node::SetOffline(bool offline) {
    core_->SetOffline(offline);
}
bool Node::Offline() const {
    return core_->Offline();
}
void Node::SetMuted(bool muted) {
    core_->SetMuted(muted);
}
bool Node::Muted() const {
    return core_->Muted();
}
void Node::SetIgnoringSdo(bool ignoring) {
    core_->SetIgnoringSdo(ignoring);
}
bool Node::IgnoringSdo() const {
    return core_->IgnoringSdo();
}
void Node::AbortNextTransfer(std::uint32_t abort_code) {
    core_->AbortNextTransfer(abort_code);
}
void Node::RefuseWrites(std::uint16_t index, std::optional<std::uint8_t> subindex,
                        std::uint32_t abort_code) {
    core_->RefuseWrites(index, subindex, abort_code);
}
void Node::AcceptWrites(std::uint16_t index, std::optional<std::uint8_t> subindex) {
    core_->AcceptWrites(index, subindex);
}
void Node::SetHeartbeatSuppressed(bool suppressed) {
    core_->SetHeartbeatSuppressed(suppressed);
}
bool Node::HeartbeatSuppressed() const {
    return core_->HeartbeatSuppressed();
}
void Node::SetHeartbeatStopsAfterStart(std::optional<std::chrono::milliseconds> delay) {
    core_->SetHeartbeatStopsAfterStart(delay);
}

void Node::TriggerEmergency(std::uint16_t error_code,
                            std::array<std::uint8_t, 5> manufacturer_data) {
    // Passing nullopt marks that the caller gave no error register; the overload below passes one.
    core_->TriggerEmergency(error_code, manufacturer_data, std::nullopt);
}

void Node::TriggerEmergency(std::uint16_t error_code, std::uint8_t error_register,
                            std::array<std::uint8_t, 5> manufacturer_data) {
    // The core takes the manufacturer data before the register, the reverse of this method's own
    // parameters.
    core_->TriggerEmergency(error_code, manufacturer_data, error_register);
}

void Node::ClearEmergency() {
    core_->ClearEmergency();
}

void Node::SetMonitoredObject(const MonitoredObject& monitored) {
    core_->SetMonitoredObject(monitored);
}

std::optional<MonitoredObject> Node::GetMonitoredObject() const {
    return core_->GetMonitoredObject();
}

void Node::SetInputsChanging(bool changing) {
    core_->SetInputsChanging(changing);
}

// The counters live in the core, so every handle to the same core reports the same numbers.
std::uint64_t Node::SdoRequestsReceived() const {
    return core_->SdoRequestsReceived();
}
std::uint64_t Node::HeartbeatsSent() const {
    return core_->HeartbeatsSent();
}
std::uint64_t Node::EmergenciesSent() const {
    return core_->EmergenciesSent();
}
std::uint64_t Node::TpdosSent() const {
    return core_->TpdosSent();
}
std::uint64_t Node::RpdosReceived() const {
    return core_->RpdosReceived();
}

}  // namespace tavikcan::sim
