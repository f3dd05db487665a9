/// \file
/// CaptureSource: the whole bus from the open driver's capture export.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tavikcan/master/bus_frame.h"
#include "tavikcan/open_driver/results.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// One record of the capture: a frame of the bus, or a bus error the bridge reported.
struct CaptureRecord {
    /// What the record is.
    enum class Kind { kFrame, kBusError };
    Kind kind = Kind::kFrame;  ///< a frame or a bus error
    /// The frame; for a bus error only its time (timeMicros, bridgeTime).
    BusFrame frame;
    std::uint32_t errorClass = 0;  ///< a bus error's class, as the bridge reports it
    std::uint32_t lostBefore = 0;  ///< frames lost (the driver's buffer was full) just before
};

/// The records of the driver as the tool takes them.
CaptureRecord RecordFromDriver(const TAVIKCAN_CAPTURE_RECORD& record);

/// The whole bus from the open driver's optional capture export (TavikCANOpen_StartCapture,
/// ReadCapture, StopCapture in tavikcan/open_driver/results.h): every frame the bridge
/// delivers and every frame the driver writes, as the records `monitor --all` shows.
/// Another driver lacks the export: Available() is false then.
///
/// \threading One reader thread at a time; Stop may come from another thread and ends a
/// Read that waits.
class CaptureSource {
  public:
    /// Looks the export up in the loaded driver module at `driverPath` (see
    /// FindDriverExport: the module must stay loaded while this is used).
    explicit CaptureSource(const std::string& driverPath);
    ~CaptureSource();
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    /// Records one Read takes at most: a few milliseconds of a fully loaded bus.
    static constexpr std::size_t kBatch = 512;

    /// Whether the loaded driver has the three exports.
    bool Available() const { return start_ != nullptr && read_ != nullptr && stop_ != nullptr; }

    /// Starts capturing on the connection to `bridge` with a buffer of `capacity` records
    /// (0: the driver's default); the driver's result code.
    std::int32_t Start(
        const Tavik::Metrology::Can::TavikCan::Interop::TavikCanBridgeAddress& bridge,
        std::uint32_t capacity);
    /// Appends what came, waiting up to `timeout` for the first record; `lost` is the
    /// driver's count of lost frames since the start. The driver's result code:
    /// SUCCESS, or why the capture ended (NOT_CONNECTED, CONNECTION_LOST).
    std::int32_t Read(std::vector<CaptureRecord>& records, std::uint64_t& lost,
                      std::chrono::milliseconds timeout);
    /// Ends the capture (and a Read that waits); harmless when none runs.
    void Stop();

  private:
    TavikCANOpen_StartCaptureFn start_ = nullptr;
    TavikCANOpen_ReadCaptureFn read_ = nullptr;
    TavikCANOpen_StopCaptureFn stop_ = nullptr;
    CAN_IPADDR bridge_{};
    std::atomic<bool> started_{false};  // Stop may come from another thread than Read
    std::vector<TAVIKCAN_CAPTURE_RECORD> batch_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
