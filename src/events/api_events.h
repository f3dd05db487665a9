// ApiEvents: the process-wide route from the driver's notifications to the library.
//
// The driver is only ever given the two forwarding functions. Each reads its stored
// pointer once and calls it; an empty pointer drops the notification. The stored
// pointers lead to the class-wide entry functions of TavikCanInterface, which are
// plain functions: they can never dangle, whatever object registered them.
//
// Threading: RegisterApiEvents runs on a host thread; ForwardPdo and ForwardEmcy run
// on the driver's notification thread. The pointers are atomic words.
#pragma once

#include <atomic>
#include <cstdint>

#include "tavikcan/driver/can_entry_points.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

class ApiEvents {
  public:
    ApiEvents() = default;

    /// Hands the driver the forwarding functions for the non-null pointers (null for
    /// the others), then stores both pointers whatever the driver answered. Returns
    /// the driver's result unchanged.
    std::int32_t RegisterApiEvents(CAN_RegisterEventsFn registerEvents,
                                   CAN_PdoNotification pdoFunction,
                                   CAN_EmcyNotification emcyFunction);

    static void TAVIKCAN_CDECL ForwardPdo(std::int32_t pdoNum, std::int32_t overRun);
    static void TAVIKCAN_CDECL ForwardEmcy(std::int32_t errorType, std::int32_t bridgeError,
                                           CAN_EMCYMSG emcyMsg, std::uint8_t nodeId);

  private:
    static std::atomic<CAN_PdoNotification> pdoCallback;
    static std::atomic<CAN_EmcyNotification> emcCallback;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
