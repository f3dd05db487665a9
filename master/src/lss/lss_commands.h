// The command specifiers of CiA 305 (byte 0 of every LSS frame).
#pragma once

#include <cstdint>

namespace Tavik::Metrology::Can::TavikCan::Master::lss {

inline constexpr std::uint8_t kSwitchGlobal = 0x04;
inline constexpr std::uint8_t kConfigureNodeId = 0x11;
inline constexpr std::uint8_t kConfigureBitTiming = 0x13;
inline constexpr std::uint8_t kActivateBitTiming = 0x15;
inline constexpr std::uint8_t kStoreConfiguration = 0x17;
inline constexpr std::uint8_t kSwitchSelectiveVendor = 0x40;
inline constexpr std::uint8_t kSwitchSelectiveProduct = 0x41;
inline constexpr std::uint8_t kSwitchSelectiveRevision = 0x42;
inline constexpr std::uint8_t kSwitchSelectiveSerial = 0x43;
inline constexpr std::uint8_t kAnswerSelective = 0x44;
inline constexpr std::uint8_t kIdentifyVendor = 0x46;
inline constexpr std::uint8_t kIdentifyProduct = 0x47;
inline constexpr std::uint8_t kIdentifyRevisionLow = 0x48;
inline constexpr std::uint8_t kIdentifyRevisionHigh = 0x49;
inline constexpr std::uint8_t kIdentifySerialLow = 0x4A;
inline constexpr std::uint8_t kIdentifySerialHigh = 0x4B;
inline constexpr std::uint8_t kIdentifyNonConfigured = 0x4C;
inline constexpr std::uint8_t kAnswerIdentify = 0x4F;  // identify remote slave and fastscan
inline constexpr std::uint8_t kAnswerNonConfigured = 0x50;
inline constexpr std::uint8_t kFastscan = 0x51;
inline constexpr std::uint8_t kInquireVendor = 0x5A;

// BitChecked of the fastscan request that resets every slave's scan.
inline constexpr std::uint8_t kFastscanReset = 0x80;

}  // namespace Tavik::Metrology::Can::TavikCan::Master::lss
