// SdoRead and SdoWrite: one object-dictionary entry per call, tried up to
// SdoRetryCount times.
//
// Threading: both run on the calling host thread and take no lock; several calls may
// reach the driver at once. The scratch buffer and the result record belong to the
// call. The TavikCanSdo passed in is written without a lock, so the host must not use
// it elsewhere during the call.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "tavikcan/core/exceptions.h"
#include "tavikcan/core/tavik_can_interface.h"
#include "tavikcan/core/tavik_can_interop_exception.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

using Common::Logging::Format;

// Transfers below this size go through a buffer of the call; larger ones hand the
// caller's array to the driver in place, without a copy.
constexpr std::int32_t kScratchBufferSize = 1024;

struct SdoTexts {
    const char* sdoError;
    const char* apiError;
    const char* retryType;
    const char* success;
};

constexpr SdoTexts kReadTexts{
    "SDO read error at {0:X}, [{1:X}, {2:X}]",
    "Api error on Sdo read at {0:X}, [{1:X}, {2:X}]",
    "read",
    "SDO read nbytes: {0} node: {1:X} [{2:X}, {3:X}] {4}ms{5}",
};

constexpr SdoTexts kWriteTexts{
    "SDO write error at {0:X}, [{1:X}, {2:X}]",
    "Api error on Sdo write at {0:X}, [{1:X}, {2:X}]",
    "write",
    "SDO write nbytes: {0} node: {1:X} [{2:X}, {3:X}] {4}ms{5}",
};

enum class Direction { Read, Write };

// What one call transfers, taken from the host's TavikCanSdo once its lengths were
// checked, so that every attempt sends the same and no buffer is overrun.
struct SdoRequest {
    std::uint8_t nodeId = 0;
    std::uint32_t index = 0;
    std::uint32_t subIndex = 0;
    std::int32_t bufferSize = 0;
    // The caller's array when the driver reads or writes it: held for the whole call,
    // so it can neither move nor be released while the driver uses it.
    ByteArray data;

    bool UsesScratch() const noexcept { return bufferSize < kScratchBufferSize; }
    // The driver takes 8 bits of the subindex; messages show all 32.
    std::uint8_t DriverSubIndex() const noexcept { return static_cast<std::uint8_t>(subIndex); }
};

SdoRequest CheckedRequest(const TavikCanSdo& sdo, Direction direction) {
    SdoRequest request;
    request.nodeId = sdo.NodeId();
    request.index = sdo.Index();
    request.subIndex = sdo.SubIndex();
    request.bufferSize = sdo.BufferSize();
    if (request.bufferSize < 0) {
        throw ArgumentOutOfRangeException("sdo", "BufferSize must be 0 or more; it is " +
                                                     std::to_string(request.bufferSize) + ".");
    }
    // A write sends Data; a large read lets the driver write into Data. Either way the
    // array must hold BufferSize bytes, or the driver would run past its end.
    if (direction == Direction::Write || !request.UsesScratch()) {
        request.data = sdo.Data();
        if (!request.data && request.bufferSize > 0) {
            throw ArgumentException(
                "Data is none, but BufferSize is " + std::to_string(request.bufferSize) + ".",
                "sdo");
        }
        if (request.data.size() < static_cast<std::size_t>(request.bufferSize)) {
            throw ArgumentException("Data holds " + std::to_string(request.data.size()) +
                                        " bytes, fewer than BufferSize (" +
                                        std::to_string(request.bufferSize) + ").",
                                    "sdo");
        }
    }
    return request;
}

std::string AddressText(const char* format, const SdoRequest& request) {
    return Format(format, request.nodeId, request.index, request.subIndex);
}

// A read's new Data: BufferSize zero bytes with the received ones in front. A size
// the driver reports outside 0..BufferSize copies no more than the scratch holds.
ByteArray CopyReceived(const std::uint8_t* scratch, std::int32_t bufferSize, std::int32_t size) {
    ByteArray data(static_cast<std::size_t>(bufferSize));
    const std::int32_t received = std::clamp(size, std::int32_t{0}, bufferSize);
    std::copy_n(scratch, received, data.data());
    return data;
}

// Stores a new result for an attempt the driver completed and returns the attempt's
// error when the node answered with a failure. The result object is never changed
// afterwards; the error carries the same object.
std::exception_ptr CompletedAttemptError(TavikCanSdo& sdo, const CAN_SDORESULT& record,
                                         const SdoRequest& request, const SdoTexts& texts,
                                         std::shared_ptr<TavikCanSdoResult>& result) {
    result = std::make_shared<TavikCanSdoResult>();
    result->Size(record.size);
    result->ResultCode(record.resultCode);
    result->AbortCode(record.abortCode);
    sdo.Result(result);
    if (record.resultCode == CAN_RESULT_SUCCESS) {
        return nullptr;
    }
    return std::make_exception_ptr(
        TavikCanInteropSdoException(AddressText(texts.sdoError, request), result));
}

// Runs `attempt` until it succeeds or the attempts reach the retry count, which is read
// anew after each failure so that a change made meanwhile applies at once. At least
// one attempt is made; the error of the last one is raised.
template <class Attempt, class LogRetry>
void RunAttempts(const std::atomic<std::int32_t>& retryCount, Attempt attempt, LogRetry logRetry) {
    for (std::int32_t number = 1;; ++number) {
        std::exception_ptr error = attempt();
        if (!error) {
            return;
        }
        if (number >= retryCount.load(std::memory_order_relaxed)) {
            std::rethrow_exception(error);
        }
        logRetry(error, number);
    }
}

}  // namespace

void TavikCanInterface::SdoRead(const std::shared_ptr<TavikCanSdo>& sdo) {
    Guard("SDORead");
    if (!sdo) {
        throw ArgumentNullException("sdo");
    }
    const SdoRequest request = CheckedRequest(*sdo, Direction::Read);
    const CAN_SDOReadFn driverRead = lpfsdoread.load(std::memory_order_relaxed);
    std::uint8_t scratch[kScratchBufferSize];  // not cleared: the driver fills it
    std::uint8_t* const buffer = request.UsesScratch() ? scratch : request.data.data();
    CAN_SDORESULT record{};
    std::shared_ptr<TavikCanSdoResult> result;

    RunAttempts(
        sdoRetryCount,
        [&]() -> std::exception_ptr {
            if (log->IsTraceEnabled()) {
                sdoReadTimer.Restart();
            }
            const std::int32_t status =
                driverRead(request.nodeId, request.index, request.DriverSubIndex(), buffer,
                           request.bufferSize, &record);
            if (status == CAN_RESULT_SUCCESS && request.UsesScratch()) {
                // Whatever the node answered: the host sees what arrived.
                sdo->Data(CopyReceived(scratch, request.bufferSize, record.size));
            }
            if (log->IsTraceEnabled()) {
                sdoReadTimer.Stop();
            }
            if (status != CAN_RESULT_SUCCESS) {
                return std::make_exception_ptr(
                    NewTavikCanException(AddressText(kReadTexts.apiError, request), status));
            }
            return CompletedAttemptError(*sdo, record, request, kReadTexts, result);
        },
        [](const std::exception_ptr& error, std::int32_t number) {
            LogSdoRetry(error, kReadTexts.retryType, number);
        });

    if (log->IsTraceEnabled()) {
        log->Trace(Format(kReadTexts.success, result->Size(), request.nodeId, request.index,
                          request.subIndex, sdoReadTimer.ElapsedMilliseconds(),
                          ConvertSdoDataToString(sdo->Data(), result->Size())));
    }
}

void TavikCanInterface::SdoWrite(const std::shared_ptr<TavikCanSdo>& sdo) {
    Guard("SDOWrite");
    if (!sdo) {
        throw ArgumentNullException("sdo");
    }
    const SdoRequest request = CheckedRequest(*sdo, Direction::Write);
    const CAN_SDOWriteFn driverWrite = lpfsdowrite.load(std::memory_order_relaxed);
    std::uint8_t scratch[kScratchBufferSize];  // not cleared: filled before each attempt
    std::uint8_t* const buffer = request.UsesScratch() ? scratch : request.data.data();
    CAN_SDORESULT record{};
    std::shared_ptr<TavikCanSdoResult> result;

    RunAttempts(
        sdoRetryCount,
        [&]() -> std::exception_ptr {
            if (log->IsTraceEnabled()) {
                sdoWriteTimer.Restart();
            }
            // Copied anew for every attempt: the driver receives a writable buffer and
            // a failed attempt must not resend what it may have left there.
            if (request.UsesScratch() && request.bufferSize > 0) {
                std::copy_n(request.data.data(), request.bufferSize, scratch);
            }
            const std::int32_t status =
                driverWrite(request.nodeId, request.index, request.DriverSubIndex(), buffer,
                            request.bufferSize, &record);
            if (log->IsTraceEnabled()) {
                sdoWriteTimer.Stop();
            }
            if (status != CAN_RESULT_SUCCESS) {
                return std::make_exception_ptr(
                    NewTavikCanException(AddressText(kWriteTexts.apiError, request), status));
            }
            return CompletedAttemptError(*sdo, record, request, kWriteTexts, result);
        },
        [](const std::exception_ptr& error, std::int32_t number) {
            LogSdoRetry(error, kWriteTexts.retryType, number);
        });

    if (log->IsTraceEnabled()) {
        log->Trace(Format(kWriteTexts.success, result->Size(), request.nodeId, request.index,
                          request.subIndex, sdoWriteTimer.ElapsedMilliseconds(),
                          ConvertSdoDataToString(request.data, result->Size())));
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
