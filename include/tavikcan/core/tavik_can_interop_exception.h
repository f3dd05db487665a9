/// \file
/// The library's own two error types.
///
/// TavikCanInteropException reports a failed driver call; its ErrorCode is the driver
/// result. TavikCanInteropSdoException reports an SDO transfer that the node answered
/// with a failure and carries the transfer's TavikCanSdoResult. The two are unrelated:
/// a handler for the one never receives the other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tavikcan/core/exceptions.h"
#include "tavikcan/core/tavik_can_sdo_result.h"
#include "tavikcan/export.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// A failed driver call: ErrorCode() is the driver's result, the message names the call.
class TAVIKCAN_API TavikCanInteropException : public Exception {
  public:
    /// Default message, error code 1.
    TavikCanInteropException();
    /// The message `message`, error code 1.
    explicit TavikCanInteropException(std::string message);
    /// The message `message`, error code 1, caused by `innerException` (may be null).
    TavikCanInteropException(std::string message, std::exception_ptr innerException);
    /// The message `message` and the driver result `errorCode`.
    TavikCanInteropException(std::string message, std::int32_t errorCode);
    /// The message `message`, the driver result `errorCode`, caused by `innerException`.
    TavikCanInteropException(std::string message, std::int32_t errorCode,
                             std::exception_ptr innerException);

    /// The driver result when the library raised the error; 1 when none was given.
    std::int32_t ErrorCode() const noexcept { return errorCode; }

    const char* ClassName() const noexcept override;
    /// Writes "ErrorCode" (int32), then the base entries. Null `info`: nothing.
    void GetObjectData(SerializationInfo* info, const StreamingContext& context) const override;

  protected:
    /// Restores the base entries, then ErrorCode from "ErrorCode".
    TavikCanInteropException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;

  private:
    std::int32_t errorCode = 1;
};

/// A failed SDO transfer: Result() is the transfer's outcome (the same object as the
/// TavikCanSdo's Result), with the driver's result and the node's abort code.
class TAVIKCAN_API TavikCanInteropSdoException : public Exception {
  public:
    /// Default message and a new all-zero result.
    TavikCanInteropSdoException();
    /// The message `message` and a new all-zero result.
    explicit TavikCanInteropSdoException(std::string message);
    /// The message `message` and a new all-zero result, caused by `innerException`.
    TavikCanInteropSdoException(std::string message, std::exception_ptr innerException);
    /// Keeps `result` itself (shared, not copied); it may be null.
    TavikCanInteropSdoException(std::string message, std::shared_ptr<TavikCanSdoResult> result);
    /// Keeps `result` itself (may be null), caused by `innerException` (may be null).
    TavikCanInteropSdoException(std::string message, std::shared_ptr<TavikCanSdoResult> result,
                                std::exception_ptr innerException);

    /// The very result object given or made at construction.
    const std::shared_ptr<TavikCanSdoResult>& Result() const noexcept { return result; }

    const char* ClassName() const noexcept override;
    /// Writes "Size", "ResultCode" (int32) and "AbortCode" (uint32), then the base
    /// entries. Null `info`: nothing. A null result is written as all zeros.
    void GetObjectData(SerializationInfo* info, const StreamingContext& context) const override;

  protected:
    /// Restores the base entries, then a new result from the three keys.
    TavikCanInteropSdoException(const SerializationInfo* info, const StreamingContext& context);
    friend class Exception;

  private:
    std::shared_ptr<TavikCanSdoResult> result;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
