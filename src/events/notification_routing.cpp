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
    current->NotePdoOverrun(overRun);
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

void TavikCanInterface::ApiPdoReceiveEvent(std::int32_t numberOfPdos, std::int32_t overrun) {
    NotePdoOverrun(overrun);
    FetchAndQueuePdos(numberOfPdos, false);
}

void TavikCanInterface::NotePdoOverrun(std::int32_t overrun) noexcept {
    if (overrun == 0) {
        // Written only when an episode ends, so the steady path only reads the flag.
        if (inPdoOverrun.load(std::memory_order_relaxed)) {
            inPdoOverrun.store(false, std::memory_order_relaxed);
        }
        return;
    }
    const std::uint64_t count = pdoOverrunCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (inPdoOverrun.exchange(true, std::memory_order_relaxed)) {
        return;
    }
    try {
        if (log->IsErrorEnabled()) {
            log->Error(Common::Logging::Format(
                "PDO buffer overrun in the driver: received PDOs were lost (overrun {0} since "
                "start). Fetch PDOs faster or raise SetPdoBufferSize.",
                count));
        }
    } catch (...) {
        // A log line that cannot be written must not reach the driver's thread.
    }
}

bool TavikCanInterface::DriverGoneFromNotification() const noexcept {
    return isDisposed.load(std::memory_order_relaxed) ||
           hTavikCanModule.load(std::memory_order_relaxed) == nullptr;
}

void TavikCanInterface::FetchAndQueuePdos(std::int32_t numberOfPdos, bool fromDriver) {
    for (std::int32_t i = 0; i < numberOfPdos; ++i) {
        CAN_GetPDOFn getPdo = nullptr;
        if (fromDriver) {
            // On the driver's thread the object may be disposed or freed at any moment
            // by a host thread. Never run the guard here: its error path runs Free,
            // which would then run twice at once. Read the slot once and end quietly.
            getPdo = lpfgetpdo.load(std::memory_order_relaxed);
            if (getPdo == nullptr || DriverGoneFromNotification()) {
                return;
            }
        } else {
            Guard("GetPdo");
            getPdo = lpfgetpdo.load(std::memory_order_relaxed);
            if (getPdo == nullptr) [[unlikely]] {
                RaiseGuardError("GetPdo");
            }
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
            // A driver being unloaded under the notification is no error to report.
            if (fromDriver && DriverGoneFromNotification()) {
                return;
            }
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
