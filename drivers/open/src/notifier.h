// The driver's notification thread ("TavikCAN notify"): calls the host's PDO and
// emergency notifications.
//
// Producers (the reader thread) only queue and signal. The thread takes the queued
// work and the current notification pointers under its lock, releases the lock, and
// only then calls the host, so that the host may call any entry point from inside a
// notification (the client library calls CAN_GetPDO from the PDO notification).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "canopen/pdo_buffer.h"
#include "platform/worker_thread.h"
#include "tavikcan/driver/can_entry_points.h"

namespace tavikcan::open_driver {

class Notifier {
  public:
    explicit Notifier(canopen::PdoBuffer& pdos);
    ~Notifier();

    // Starts the thread if it does not run yet; false when it cannot be started.
    bool EnsureStarted();
    // Replaces both notifications. Unless called from a notification itself, waits (at
    // most `wait`) until a notification that still uses the old pointers has returned;
    // false when one was still running at the deadline.
    bool SetNotifications(CAN_PdoNotification pdo, CAN_EmcyNotification emcy,
                          std::chrono::milliseconds wait);
    void SignalPdos();
    void PostEmergency(std::int32_t errorType, std::int32_t bridgeError, const CAN_EMCYMSG& message,
                       std::uint8_t nodeId);
    // Stops and joins the thread; no notification runs after it returns (unless it was
    // called from the notification thread itself).
    void Stop();

  private:
    struct Emergency {
        std::int32_t errorType;
        std::int32_t bridgeError;
        CAN_EMCYMSG message;
        std::uint8_t nodeId;
    };
    // Emergencies beyond this wait in no queue: the oldest give way.
    static constexpr std::size_t kMaxQueuedEmergencies = 4096;

    void Run();

    canopen::PdoBuffer& pdos_;
    platform::WorkerThread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    bool stop_ = false;
    bool pdoSignal_ = false;
    bool inFlight_ = false;
    std::uint64_t rounds_ = 0;
    std::deque<Emergency> emergencies_;
    CAN_PdoNotification pdoNotification_ = nullptr;
    CAN_EmcyNotification emcyNotification_ = nullptr;
};

}  // namespace tavikcan::open_driver
