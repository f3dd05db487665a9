// Exit codes of the tool (the table it shares with tavikcan-sim), the texts that explain
// driver results and SDO aborts, and the reporting of every error that ends a command.
#pragma once

#include <cstdint>
#include <string>

#include "master_names.h"
#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/exit_codes.h"
#include "tavikcan/master/master_error.h"
#include "tavikcan/master/sdo_abort_text.h"
#include "tavikcan/master/sdo_failure.h"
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

// The exit code that fits a kind of failure the master library reports (kExitSdoAborted
// for kRefused, ...). The texts of driver results and SDO failures are the master
// library's (DriverResultText, SdoFailureText).
int ExitCodeFor(Failure failure);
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
