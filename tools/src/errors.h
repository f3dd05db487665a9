// Exit codes of the tool (the table it shares with tavikcan-sim), the texts that explain
// driver results and SDO aborts, and the reporting of every error that ends a command.
#pragma once

#include <cstdint>
#include <string>

#include "sdo_abort_text.h"
#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/exit_codes.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

using cli::kExitBridge;
using cli::kExitDriver;
using cli::kExitFailure;
using cli::kExitInterrupted;
using cli::kExitNoAnswer;
using cli::kExitOk;
using cli::kExitSdoAborted;
using cli::kExitUsage;
using cli::UsageError;
// A failure the tool has already put into words, with its exit code.
using ToolError = cli::CommandError;

// "connection failed" for -12 and the other results of the open driver; "" if unknown.
std::string DriverResultText(std::int32_t result);
// Why an SDO transfer failed, in a few words: "no answer", "abort 0x06020000 (object
// does not exist in the object dictionary)", ...
std::string SdoFailureText(
    const Tavik::Metrology::Can::TavikCan::Interop::TavikCanInteropSdoException& error);
// The exit code that fits a driver result.
int ExitCodeForDriverResult(std::int32_t result);
// The exit code that fits a failed SDO transfer (kExitSdoAborted for an abort, ...).
int ExitCodeForSdoFailure(
    const Tavik::Metrology::Can::TavikCan::Interop::TavikCanInteropSdoException& error);

// "DLL" on Windows, "library" elsewhere: what the driver file is called.
const char* DriverFileWord();

// The bridge the command works with ("127.0.0.1:29536, bus can0"), named in errors
// that come from it or from losing it. Set by the session once it connects; empty
// before. Main thread only.
void SetBridgeContext(std::string description);

// Reports the exception in flight: "tavikcan: error: ..." on stderr, and with `json`
// also a JSON error object on stdout. Returns the exit code that fits it.
int ReportCurrentException(bool json);

}  // namespace tavikcan::tool
