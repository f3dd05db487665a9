#include "tavikcan/master/capture_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "driver/driver_exports.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

CaptureRecord RecordFromDriver(const TAVIKCAN_CAPTURE_RECORD& record) {
    CaptureRecord out;
    out.lostBefore = record.lostBefore;
    BusFrame& frame = out.frame;
    frame.timeMicros = record.timeMicros;
    frame.bridgeTime = (record.flags & TAVIKCAN_CAPTURE_BRIDGE_TIME) != 0;
    frame.sent = (record.flags & TAVIKCAN_CAPTURE_SENT) != 0;
    if (record.kind == TAVIKCAN_CAPTURE_BUS_ERROR) {
        out.kind = CaptureRecord::Kind::kBusError;
        out.errorClass = record.id;
        return out;
    }
    frame.extended = (record.flags & TAVIKCAN_CAPTURE_EXTENDED) != 0;
    frame.id = record.id & (frame.extended ? 0x1FFFFFFFu : 0x7FFu);
    frame.remote = record.kind == TAVIKCAN_CAPTURE_REMOTE;
    frame.dlc = std::min<std::uint8_t>(record.dlc, 8);
    if (!frame.remote) {
        std::copy(record.data, record.data + frame.dlc, frame.data.begin());
    }
    return out;
}

CaptureSource::CaptureSource(const std::string& driverPath)
    : start_(reinterpret_cast<TavikCANOpen_StartCaptureFn>(
          FindDriverExport(driverPath, TAVIKCAN_START_CAPTURE_EXPORT))),
      read_(reinterpret_cast<TavikCANOpen_ReadCaptureFn>(
          FindDriverExport(driverPath, TAVIKCAN_READ_CAPTURE_EXPORT))),
      stop_(reinterpret_cast<TavikCANOpen_StopCaptureFn>(
          FindDriverExport(driverPath, TAVIKCAN_STOP_CAPTURE_EXPORT))),
      batch_(kBatch) {}

CaptureSource::~CaptureSource() {
    Stop();
}

std::int32_t CaptureSource::Start(const TavikCanBridgeAddress& bridge, std::uint32_t capacity) {
    const ByteArray& ip = bridge.IPAddress();
    if (!Available() || !ip || ip.size() < 4) {
        return TAVIKCAN_RESULT_NOT_SUPPORTED;
    }
    std::memcpy(bridge_.bytes, ip.data(), 4);
    const std::int32_t result = start_(bridge_, capacity);
    started_ = result == TAVIKCAN_RESULT_SUCCESS;
    return result;
}

std::int32_t CaptureSource::Read(std::vector<CaptureRecord>& records, std::uint64_t& lost,
                                 std::chrono::milliseconds timeout) {
    if (!started_) {
        return TAVIKCAN_RESULT_FAILED;
    }
    std::uint32_t count = 0;
    const auto wait = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(timeout.count(), 0, std::numeric_limits<std::int32_t>::max()));
    const std::int32_t result = read_(
        bridge_, batch_.data(), static_cast<std::uint32_t>(batch_.size()), &count, &lost, wait);
    count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(batch_.size()));
    for (std::uint32_t i = 0; i < count; ++i) {
        records.push_back(RecordFromDriver(batch_[i]));
    }
    return result;
}

void CaptureSource::Stop() {
    // One caller stops the driver's capture, whichever thread comes first.
    if (started_.exchange(false)) {
        stop_(bridge_);
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
