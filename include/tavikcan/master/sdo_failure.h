/// \file
/// Driver results and failed SDO transfers in words, and the kind of failure each is.
/// Plain functions: no state, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "tavikcan/master/master_error.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// "connection failed" for -12 and the other results of the open driver; "" if unknown.
std::string DriverResultText(std::int32_t result);
/// The kind of failure a driver result other than success is (kBridge for a lost
/// connection, ...; kFailed for success itself, which is no reason for a failure).
Failure FailureOfDriverResult(std::int32_t result);

/// Why an SDO transfer failed, in a few words: "no answer", "abort 0x06020000 (object
/// does not exist in the object dictionary)", ...
std::string SdoFailureText(const Interop::TavikCanInteropSdoException& error);
/// The kind of failure of an SDO transfer: kRefused for an abort, kNoAnswer for a
/// time-out, kBridge for a lost connection, ...
Failure FailureOfSdo(const Interop::TavikCanInteropSdoException& error);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
