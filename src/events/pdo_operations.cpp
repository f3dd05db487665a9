// The six PDO operations, the registered-PDO list and the record conversion.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>

#include "core/cold_path.h"
#include "platform/thread_name.h"
#include "tavikcan/core/diagnostics.h"
#include "tavikcan/core/exceptions.h"
#include "tavikcan/core/tavik_can_interface.h"
#include "tavikcan/core/tavik_can_interop_exception.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {
constexpr std::int32_t kMaxPdoPayload = static_cast<std::int32_t>(sizeof(CAN_PDO::data));
// One literal for every check, so that the thread's cached answer is found by address.
constexpr std::string_view kPdoThreadName = "Pdo Receive";
// The record for the driver. It is passed by value, so the compiler copies it into
// the call's arguments right after building it; built from byte-sized stores, that
// copy stalls on store forwarding and costs more than the driver call itself. So the
// payload is gathered in a register and the record is written in the very pieces the
// copy reads back: the first 16 bytes in one store, the last 4 in another.
inline CAN_PDO OutgoingRecord(std::uint32_t cobId, std::uint8_t size, const ByteArray& data) {
    std::uint64_t payload = 0;
    if (size == sizeof(payload)) {
        std::memcpy(&payload, data.data(), sizeof(payload));
    } else {
        for (std::uint8_t i = 0; i < size; ++i) {
            payload |= std::uint64_t{data[i]} << (8 * i);
        }
    }
    CAN_PDO record;
#if defined(__SSE2__)
    const __m128i head = _mm_set_epi32(static_cast<int>(static_cast<std::uint32_t>(payload)), size,
                                       0, static_cast<int>(cobId));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&record), head);
    const auto tail = static_cast<std::uint32_t>(payload >> 32);
    std::memcpy(record.data + 4, &tail, sizeof(tail));
#else
    record = CAN_PDO{};
    record.cobId = cobId;
    record.size = size;
    std::memcpy(record.data, &payload, sizeof(payload));
#endif
    return record;
}

// Inline in the calls that check: on a thread that asked before, the check is a
// thread-local load and a compare; only a positive answer leaves the line.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline void
CheckNotOnPdoThread(const char* message) {
    if (platform::CurrentThreadNameIs(kPdoThreadName)) [[unlikely]] {
        detail::OutOfLine([message] { Diagnostics::Assert(false, message); });
    }
}

}  // namespace

std::shared_ptr<TavikCanPdo> TavikCanInterface::ConvertPdoRecord(const CAN_PDO& record) {
    // A driver size outside 0..8 would lie outside the record: the payload is cut to
    // what the record holds, and Size tells the same count as Data.
    const std::int32_t size = std::clamp(record.size, std::int32_t{0}, kMaxPdoPayload);
    auto pdo = std::make_shared<TavikCanPdo>();
    pdo->CobId(record.cobId);
    pdo->Size(static_cast<std::uint8_t>(size));
    pdo->Data(ByteArray::CopyOf(
        std::span<const std::uint8_t>(record.data, static_cast<std::size_t>(size))));
    return pdo;
}

void TavikCanInterface::AssertNotPdoDispatcherThread(const char* message) {
    CheckNotOnPdoThread(message);
}

std::shared_ptr<TavikCanPdo> TavikCanInterface::GetPdo() {
    Guard("GetPdo");
    CAN_PDO record{};
    const std::int32_t result = lpfgetpdo.load(std::memory_order_relaxed)(&record);
    if (result == CAN_RESULT_NO_PDO_PENDING) {
        return nullptr;
    }
    if (result != CAN_RESULT_SUCCESS) [[unlikely]] {
        RaiseDriverError("GetPdo", result);
    }
    auto pdo = ConvertPdoRecord(record);
    if (log->IsTraceEnabled()) [[unlikely]] {
        detail::OutOfLine([&pdo] { log->TraceFormat("GetPdo - {0}.", pdo->ToString()); });
    }
    return pdo;
}

// Inline in both callers: the fast path then makes the driver call itself.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline void
TavikCanInterface::SendPdo(const TavikCanPdo& pdo) {
    const std::int32_t result = lpftransmitpdo.load(std::memory_order_relaxed)(
        OutgoingRecord(pdo.CobId(), pdo.Size(), pdo.Data()));
    if (result != CAN_RESULT_SUCCESS) [[unlikely]] {
        RaiseDriverError("TransmitPdo", result);
    }
}

void TavikCanInterface::TransmitPdo(const std::shared_ptr<TavikCanPdo>& pdo) {
    Guard("TransmitPdo");
    // The common case decides with loads only: a PDO from a host thread, fit to send,
    // and no trace line. Anything else takes the whole checked sequence out of line,
    // which asserts, raises and traces in the same order; the hot path then keeps no
    // values across a call and needs no stack frame to speak of.
    const TavikCanPdo* candidate = pdo.get();
    if (!platform::CurrentThreadNameKnownNot(kPdoThreadName) || candidate == nullptr ||
        candidate->Size() > kMaxPdoPayload || candidate->Data().size() < candidate->Size() ||
        !ClassLogger::TraceKnownOff()) [[unlikely]] {
        detail::OutOfLine([this, &pdo] { TransmitPdoChecked(pdo); });
        return;
    }
    SendPdo(*candidate);
}

void TavikCanInterface::TransmitPdoChecked(const std::shared_ptr<TavikCanPdo>& pdo) {
    CheckNotOnPdoThread("TransmitPdo cannot be called by the pdo processing thread.");
    if (!pdo) {
        throw ArgumentNullException("pdo");
    }
    const std::uint8_t size = pdo->Size();
    if (size > kMaxPdoPayload) {
        throw ArgumentOutOfRangeException(
            "pdo", "A PDO carries at most 8 payload bytes; Size is " + std::to_string(size) + ".");
    }
    const ByteArray& data = pdo->Data();
    if (data.size() < size) {
        throw ArgumentException("Data holds " + std::to_string(data.size()) +
                                    " bytes, fewer than Size (" + std::to_string(size) + ").",
                                "pdo");
    }
    if (log->IsTraceEnabled()) {
        log->Trace("TransmitPdo - " + pdo->ToString());
    }
    SendPdo(*pdo);
}

void TavikCanInterface::RequestPdo(const std::shared_ptr<TavikCanPdo>& pdo) {
    Guard("RequestPdo");
    if (!pdo) {
        throw ArgumentNullException("pdo");
    }
    CheckNotOnPdoThread("RequestPdo cannot be called by the pdo processing thread.");
    CAN_PDO record{};
    record.cobId = pdo->CobId();
    record.size = pdo->Size();
    const std::int32_t result = lpfrequestpdo.load(std::memory_order_relaxed)(record);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("RequestPdo", result);
    }
    log->TraceFormat("RequestPdo - CobID: 0x{0:X}.", pdo->CobId());
}

void TavikCanInterface::RegisterPdo(const std::shared_ptr<TavikCanPdo>& pdo) {
    Guard("RegisterPdo");
    if (!pdo) {
        throw ArgumentNullException("pdo");
    }
    const std::uint32_t cobId = pdo->CobId();
    {
        const std::lock_guard lock(bindingMutex);
        if (std::find(registeredPdos.begin(), registeredPdos.end(), cobId) !=
            registeredPdos.end()) {
            return;
        }
    }
    CAN_PDO record{};
    record.cobId = cobId;
    const std::int32_t result = lpfregisterpdo.load(std::memory_order_relaxed)(record);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("RegisterPdo", result);
    }
    {
        const std::lock_guard lock(bindingMutex);
        registeredPdos.push_back(cobId);
    }
    if (log->IsTraceEnabled()) {
        log->TraceFormat("RegisterPdo - CobID: 0x{0}.", Common::Logging::Format("{0:X}", cobId));
    }
}

void TavikCanInterface::UnregisterPdos() {
    Guard("UnregisterPdos");
    const std::int32_t result = lpfunregisterpdos.load(std::memory_order_relaxed)();
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("UnregisterPdos", result);
    }
    {
        const std::lock_guard lock(bindingMutex);
        registeredPdos.clear();
    }
    if (log->IsTraceEnabled()) {
        log->Trace("UnregisterPdos");
    }
}

void TavikCanInterface::SetPdoBufferSize(std::int32_t bufferSize) {
    Guard("SetPdoBufferSize");
    const std::int32_t result = lpfsetpdobuffersize.load(std::memory_order_relaxed)(bufferSize);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("SetPdoBufferSize", result);
    }
    log->TraceFormat("SetPdoBufferSize - {0}.", bufferSize);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
