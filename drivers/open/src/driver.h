// The open driver's state and the work behind the 24 entry points: one connection to
// one bridge at a time, the CANopen master on top of it, and the notifications.
//
// Threading: every member may be called from several host threads at once and from
// inside a notification. Locks are held only for short bookkeeping; never while the
// driver waits for the bridge or a node, and never while a notification runs. A
// transfer to a node holds only that node's transfer lock, so transfers to different
// nodes overlap on the bus.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "bridge_link.h"
#include "canopen/node_monitor.h"
#include "canopen/pdo_buffer.h"
#include "canopen/sdo_mailbox.h"
#include "canopen/sdo_progress.h"
#include "capture/capture_buffer.h"
#include "notifier.h"
#include "protocol/beacon.h"
#include "tavikcan/driver/can_entry_points.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::open_driver {

class Driver final : public LinkSink {
  public:
    // The process-wide instance, made on first use and torn down when the library is
    // unloaded (its threads are joined first).
    static Driver& Instance();

    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    std::int32_t EnumerateBridges(CAN_BRIDGEADDR* bridges, std::int32_t capacity);
    std::int32_t Connect(const CAN_IPADDR& address);
    std::int32_t Disconnect();
    std::int32_t SetTcpTimeout(std::int32_t timeoutMs);

    std::int32_t GetFirmwareVersion(std::uint8_t* major, std::uint8_t* minor);
    std::int32_t GetBridgeConfiguration(std::uint8_t* nodeId, std::uint32_t* baudRate);
    std::int32_t SetBridgeConfiguration(std::uint8_t nodeId, std::uint32_t baudRate);
    std::int32_t ResetBridge();
    std::int32_t SetIpAddress(const CAN_IPADDR& ip, const CAN_MACADDR& mac);
    std::int32_t GetLastBridgeError(std::int32_t* code);
    std::int32_t GetBridgeResetCode(std::int32_t* code);

    std::int32_t TransmitPdo(const CAN_PDO& pdo);
    std::int32_t RequestPdo(const CAN_PDO& pdo);
    std::int32_t RegisterPdo(const CAN_PDO& pdo);
    std::int32_t UnregisterPdos();
    std::int32_t SetPdoBufferSize(std::int32_t size);
    std::int32_t GetPdo(CAN_PDO* pdo);

    std::int32_t SdoRead(std::uint8_t node, std::uint32_t index, std::uint8_t subIndex,
                         std::uint8_t* buffer, std::int32_t bufferSize, CAN_SDORESULT* result);
    std::int32_t SdoWrite(std::uint8_t node, std::uint32_t index, std::uint8_t subIndex,
                          const std::uint8_t* buffer, std::int32_t bufferSize,
                          CAN_SDORESULT* result);

    std::int32_t EnumerateNodes(std::uint8_t* table);
    std::int32_t FindNode(std::uint8_t node, std::uint8_t* result);
    std::int32_t SetNodeState(std::uint8_t node, std::uint8_t command);
    std::int32_t GetNodeState(std::uint8_t node, std::uint8_t* state);

    std::int32_t RegisterEvents(CAN_PdoNotification pdo, CAN_EmcyNotification emcy);

    // The optional export TavikCANOpen_GetBridgeBeacon (results.h).
    std::int32_t GetBridgeBeacon(const CAN_IPADDR& address, TAVIKCAN_BRIDGE_BEACON* beacon);
    // The optional export TavikCANOpen_GetBusLoad (results.h): `< getbusload >`.
    std::int32_t GetBusLoad(const CAN_IPADDR& bridge, TAVIKCAN_BUS_LOAD* load);
    // The optional export TavikCANOpen_GetSdoProgress (results.h).
    std::int32_t GetSdoProgress(const CAN_IPADDR& bridge, std::uint8_t node,
                                TAVIKCAN_SDO_PROGRESS* progress);
    // The optional export TavikCANOpen_CancelSdo (results.h).
    std::int32_t CancelSdo(const CAN_IPADDR& bridge, std::uint8_t node);
    // The optional export TavikCANOpen_StartCapture, ReadCapture and StopCapture
    // (results.h).
    std::int32_t StartCapture(const CAN_IPADDR& bridge, std::uint32_t capacity);
    std::int32_t ReadCapture(const CAN_IPADDR& bridge, TAVIKCAN_CAPTURE_RECORD* records,
                             std::uint32_t capacity, std::uint32_t* count, std::uint64_t* lost,
                             std::int32_t timeoutMs);
    std::int32_t StopCapture(const CAN_IPADDR& bridge);

    // LinkSink, on the reader thread.
    void OnFrames(const CanFrame* frames, std::size_t count) override;
    void OnBusError(std::uint32_t errorClass, std::int64_t timeMicros) override;
    // On the writing host thread (or a transfer's), under the link's send lock.
    void OnSending(const CanFrame* frames, std::size_t count) override;
    void OnLinkDown() override;

  private:
    std::chrono::milliseconds TcpTimeout() const {
        return std::chrono::milliseconds(tcpTimeoutMs_.load());
    }
    // The open link, or null with the result to report (not connected, connection lost).
    std::shared_ptr<BridgeLink> UsableLink(std::int32_t& result);
    // Takes the link away and closes it; caller holds connectMutex_.
    void CloseLink();
    // Sends an extension command and checks that the reply starts with `keyword` and
    // has `arguments` more tokens.
    std::int32_t Extension(const std::string& command, const char* keyword, std::size_t arguments,
                           protocol::Tokens& reply);
    std::int32_t SdoTransfer(bool upload, std::uint8_t node, std::uint32_t index,
                             std::uint8_t subIndex, std::uint8_t* buffer, std::int32_t bufferSize,
                             CAN_SDORESULT* result);

    std::atomic<std::int32_t> tcpTimeoutMs_;
    std::mutex connectMutex_;  // one Connect/Disconnect/restart at a time
    std::mutex linkMutex_;     // guards link_ only
    std::shared_ptr<BridgeLink> link_;
    std::uint32_t linkAddress_ = 0;  // IPv4 of link_'s bridge, host order; guarded by linkMutex_

    std::mutex directoryMutex_;  // bridges heard in beacons: the last beacon, by IPv4 address
    std::map<std::uint32_t, protocol::Beacon> directory_;

    canopen::NodeMonitor monitor_;
    std::array<canopen::SdoMailbox, 128> mailboxes_;
    std::array<canopen::SdoProgress, 128> progress_;  // of each node's transfer
    canopen::PdoBuffer pdos_;
    Notifier notifier_;
    capture::CaptureBuffer capture_;
};

}  // namespace tavikcan::open_driver
