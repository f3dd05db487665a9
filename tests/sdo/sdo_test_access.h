// Reaches the interface's private SDO helpers and stopwatches for the SDO tests.
// One definition for the whole test executable.
#pragma once

#include <cstdint>
#include <string>

#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

struct TavikCanInterfaceTestAccess {
    static std::string ConvertSdoDataToString(const ByteArray& data, std::int32_t size) {
        return TavikCanInterface::ConvertSdoDataToString(data, size);
    }
    static detail::Stopwatch& ReadTimer(TavikCanInterface& can) { return can.sdoReadTimer; }
    static detail::Stopwatch& WriteTimer(TavikCanInterface& can) { return can.sdoWriteTimer; }
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
