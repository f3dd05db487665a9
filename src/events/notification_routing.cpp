// The driver's notifications on their way into the current interface object: the
// class-wide entry functions, RegisterApiEvents and RegisterEvents.
#include <exception>
#include <string>

#include "core/notification_gate.h"
#include "events/api_events.h"
#include "events/dispatcher.h"
#include "tavikcan/core/tavik_can_interface.h"
#include "tavikcan/core/tavik_can_interop_exception.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

// Errors raised while a notification is handled have nowhere to go: the driver's
// notification returns nothing, and an exception must never unwind into the driver.
void LogNotificationError(Common::Logging::ILog& log, const char* where,
                          const std::exception_ptr& error) noexcept {
    try {
        if (!log.IsErrorEnabled()) {
            return;
        }
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        log.Error(std::string(where) + " failed on the notification thread: " + what);
    } catch (...) {
    }
}

}  // namespace

void TAVIKCAN_CDECL TavikCanInterface::ApiRecvPdo(std::int32_t pdoNum, std::int32_t overRun) {
    const detail::NotificationGate::Pin<TavikCanInterface> pin(tavikCanInstance);
    TavikCanInterface* current = pin.get();
    // A disposed current instance has stopped its dispatchers: drop the notification.
    if (current == nullptr || current->isDisposed.load(std::memory_order_acquire)) {
        return;
    }
    (void)overRun;  // the overrun indication changes nothing here
    try {
        current->FetchAndQueuePdos(pdoNum, true);
    } catch (...) {
        LogNotificationError(*log, "ApiPdoReceiveEvent", std::current_exception());
    }
}

void TAVIKCAN_CDECL TavikCanInterface::ApiRecvEmcy(std::int32_t errorType, std::int32_t bridgeError,
                                                   CAN_EMCYMSG emcyMsg, std::uint8_t nodeId) {
    const detail::NotificationGate::Pin<TavikCanInterface> pin(tavikCanInstance);
    TavikCanInterface* current = pin.get();
    if (current == nullptr || current->isDisposed.load(std::memory_order_acquire)) {
        return;
    }
    try {
        current->ApiEmergencyErrorEvent(errorType, bridgeError, emcyMsg, nodeId);
    } catch (...) {
        LogNotificationError(*log, "ApiEmergencyErrorEvent", std::current_exception());
    }
}

void TavikCanInterface::RegisterApiEvents(bool registerEvents) {
    Guard("RegisterApiEvents");
    const CAN_RegisterEventsFn registerFn = lpfregisterevents.load(std::memory_order_relaxed);
    const std::int32_t result =
        registerEvents ? apiEvents->RegisterApiEvents(registerFn, apiPdoReceived, apiEmcyReceived)
                       : apiEvents->RegisterApiEvents(registerFn, nullptr, nullptr);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("RegisterApiEvents", result);
    }
    log->TraceFormat("RegisteredEvents - {0}.", registerEvents);
}

void TavikCanInterface::RegisterEvents(PdoReceivedCallback pdoReceivedCallback,
                                       EmergencyReceivedCallback emergencyReceivedCallback) {
    ThrowIfDisposed();
    pdoDispatcher->SetSubscriber(std::move(pdoReceivedCallback));
    emcyDispatcher->SetSubscriber(std::move(emergencyReceivedCallback));
}

void TavikCanInterface::ApiPdoReceiveEvent(std::int32_t numberOfPdos, std::int32_t /*overrun*/) {
    FetchAndQueuePdos(numberOfPdos, false);
}

void TavikCanInterface::FetchAndQueuePdos(std::int32_t numberOfPdos, bool fromDriver) {
    for (std::int32_t i = 0; i < numberOfPdos; ++i) {
        // Free on another thread may clear the slot at any time: read it once.
        const CAN_GetPDOFn getPdo = lpfgetpdo.load(std::memory_order_relaxed);
        if (fromDriver && (getPdo == nullptr || isDisposed.load(std::memory_order_relaxed) ||
                           hTavikCanModule.load(std::memory_order_relaxed) == nullptr)) {
            return;
        }
        Guard("GetPdo");
        if (getPdo == nullptr) [[unlikely]] {
            RaiseGuardError("GetPdo");
        }
        CAN_PDO record{};
        const std::int32_t result = getPdo(&record);
        std::shared_ptr<TavikCanPdo> entry;
        if (result == CAN_RESULT_SUCCESS) {
            entry = ConvertPdoRecord(record);
            if (log->IsTraceEnabled()) {
                log->TraceFormat("GetPdo - {0}.", entry->ToString());
            }
        } else if (result != CAN_RESULT_NO_PDO_PENDING) {
            RaiseDriverError("GetPdo", result);
        }
        pdoDispatcher->Post(std::move(entry));
    }
}

void TavikCanInterface::ApiEmergencyErrorEvent(std::int32_t errorType, std::int32_t bridgeError,
                                               CAN_EMCYMSG emergencyMessage, std::uint8_t nodeId) {
    if (log->IsDebugEnabled()) {
        log->Debug(Common::Logging::Format(
            "Processing Api EmergencyError callback - register: {0:X}, code: {1:X}",
            emergencyMessage.errorRegister, emergencyMessage.errorCode));
    }
    auto emergency = std::make_shared<TavikCanEmergency>();
    emergency->ErrorType(errorType);
    emergency->BridgeError(bridgeError);
    emergency->ManufacturerErrorField =
        ByteArray::CopyOf(std::span<const std::uint8_t>(emergencyMessage.manufacturerErrorField));
    emergency->ErrorCode(static_cast<std::int32_t>(emergencyMessage.errorCode));
    emergency->ErrorRegister(emergencyMessage.errorRegister);
    emergency->NodeId(nodeId);
    emcyDispatcher->Post(std::move(emergency));
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
