/*
 * Carries a failed driver call as a C++ exception in two unrelated flavours: one holds a single
 * error code, the other a shared SDO result. Both derive directly from Exception, so a handler for
 * one does not catch the other. Each can be flattened with GetObjectData and rebuilt by the
 * constructor taking a SerializationInfo; these two must agree on entry names and integer types.
 * ClassName and the default constructors draw on the same two name constants.
 */
#include "tavikcan/core/tavik_can_interop_exception.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {
// ClassName returns this pointer directly, so the text needs static storage: it stays valid after
// the exception object is gone.
constexpr const char* kInteropName =
    "Tavik.Metrology.Can.TavikCan.Interop.TavikCanInteropException";
constexpr const char* kSdoName = "Tavik.Metrology.Can.TavikCan.Interop.TavikCanInteropSdoException";
}  // namespace

// ---- TavikCanInteropException ---------------------------------------------------------

TavikCanInteropException::TavikCanInteropException()
    : Exception(DefaultMessageTag{}, kInteropName) {}
TavikCanInteropException::TavikCanInteropException(std::string message)
    : Exception(std::move(message)) {}
TavikCanInteropException::TavikCanInteropException(std::string message,
                                                   std::exception_ptr innerException)
    : Exception(std::move(message), std::move(innerException)) {}
TavikCanInteropException::TavikCanInteropException(std::string message, std::int32_t errorCode)
    : Exception(std::move(message)), errorCode(errorCode) {}
TavikCanInteropException::TavikCanInteropException(std::string message, std::int32_t errorCode,
                                                   std::exception_ptr innerException)
    : Exception(std::move(message), std::move(innerException)), errorCode(errorCode) {}

// The base reads its own part first. A null info is tolerated here, and errorCode then keeps the
// value it had before the body ran.
TavikCanInteropException::TavikCanInteropException(const SerializationInfo* info,
                                                   const StreamingContext& context)
    : Exception(info, context) {
    if (info != nullptr) {
        errorCode = info->GetInt32("ErrorCode");
    }
}

const char* TavikCanInteropException::ClassName() const noexcept {
    return kInteropName;
}

// A null info makes this a silent no-op, the base part included. Otherwise this class and the base
// write into the same info, so a new entry name must not clash with one the base uses.
void TavikCanInteropException::GetObjectData(SerializationInfo* info,
                                             const StreamingContext& context) const {
    if (info == nullptr) {
        return;
    }
    info->AddValue("ErrorCode", errorCode);
    Exception::GetObjectData(info, context);
}

// ---- TavikCanInteropSdoException ------------------------------------------------------

TavikCanInteropSdoException::TavikCanInteropSdoException()
    : Exception(DefaultMessageTag{}, kSdoName), result(std::make_shared<TavikCanSdoResult>()) {}
TavikCanInteropSdoException::TavikCanInteropSdoException(std::string message)
    : Exception(std::move(message)), result(std::make_shared<TavikCanSdoResult>()) {}
TavikCanInteropSdoException::TavikCanInteropSdoException(std::string message,
                                                         std::exception_ptr innerException)
    : Exception(std::move(message), std::move(innerException)),
      result(std::make_shared<TavikCanSdoResult>()) {}
// The pointer is taken as given, null included, and shares the result with the caller: later
// changes to that object show through the exception too. The constructors without a result
// parameter create a fresh one instead.
TavikCanInteropSdoException::TavikCanInteropSdoException(std::string message,
                                                         std::shared_ptr<TavikCanSdoResult> result)
    : Exception(std::move(message)), result(std::move(result)) {}
TavikCanInteropSdoException::TavikCanInteropSdoException(std::string message,
                                                         std::shared_ptr<TavikCanSdoResult> result,
                                                         std::exception_ptr innerException)
    : Exception(std::move(message), std::move(innerException)), result(std::move(result)) {}

// The result is created before the body runs because the setters below write through it.
TavikCanInteropSdoException::TavikCanInteropSdoException(const SerializationInfo* info,
                                                         const StreamingContext& context)
    : Exception(info, context), result(std::make_shared<TavikCanSdoResult>()) {
    if (info != nullptr) {
        result->Size(info->GetInt32("Size"));
        result->ResultCode(info->GetInt32("ResultCode"));
        // Unsigned here and signed for the two above, matching what GetObjectData adds. Only these
        // three values survive the round trip.
        result->AbortCode(info->GetUInt32("AbortCode"));
    }
}

const char* TavikCanInteropSdoException::ClassName() const noexcept {
    return kSdoName;
}

void TavikCanInteropSdoException::GetObjectData(SerializationInfo* info,
                                                const StreamingContext& context) const {
    if (info == nullptr) {
        return;
    }
    // An error made with an explicit null result travels as an all-zero result
    // rather than failing to serialise.
    const TavikCanSdoResult empty;
    // Binds a reference without copying; the empty result must therefore live until the last
    // AddValue below.
    const TavikCanSdoResult& r = result ? *result : empty;
    info->AddValue("Size", r.Size());
    info->AddValue("ResultCode", r.ResultCode());
    info->AddValue("AbortCode", r.AbortCode());
    Exception::GetObjectData(info, context);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
