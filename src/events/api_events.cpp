/*
 * Relays driver notifications to the callbacks registered last. RegisterApiEvents gives the driver
 * the forwarders and publishes the targets in two static atomics, which the forwarders load on
 * each notification. Because that state is static, ApiEvents objects share one pair, and a
 * registration through one replaces the targets for all.
 */
#include "events/api_events.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

std::atomic<CAN_PdoNotification> ApiEvents::pdoCallback{nullptr};
std::atomic<CAN_EmcyNotification> ApiEvents::emcCallback{nullptr};

std::int32_t ApiEvents::RegisterApiEvents(CAN_RegisterEventsFn registerEvents,
                                          CAN_PdoNotification pdoFunction,
                                          CAN_EmcyNotification emcyFunction) {
    const CAN_PdoNotification pdoNotification = pdoFunction != nullptr ? &ForwardPdo : nullptr;
    const CAN_EmcyNotification emcyNotification = emcyFunction != nullptr ? &ForwardEmcy : nullptr;
    const std::int32_t result = registerEvents(pdoNotification, emcyNotification);
    // Until these stores, the forwarders still see the previous targets, so a notification raised
    // inside registerEvents goes to those, or nowhere if they are null.
    pdoCallback.store(pdoFunction, std::memory_order_release);
    emcCallback.store(emcyFunction, std::memory_order_release);
    return result;
}

void TAVIKCAN_CDECL ApiEvents::ForwardPdo(std::int32_t pdoNum, std::int32_t overRun) {
    const CAN_PdoNotification callback = pdoCallback.load(std::memory_order_acquire);
    if (callback == nullptr) {
        return;
    }
    callback(pdoNum, overRun);
}

void TAVIKCAN_CDECL ApiEvents::ForwardEmcy(std::int32_t errorType, std::int32_t bridgeError,
                                           CAN_EMCYMSG emcyMsg, std::uint8_t nodeId) {
    const CAN_EmcyNotification callback = emcCallback.load(std::memory_order_acquire);
    if (callback == nullptr) {
        return;
    }
    callback(errorType, bridgeError, emcyMsg, nodeId);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
