// Ending the tool's SDO transfers on SIGINT or SIGTERM (Ctrl-C) without leaving a node
// in the middle of one.
//
// While a transfer runs, the signals only set a flag (cli::InterruptScope). A watcher
// thread sees it, makes the library try no further attempt (SdoRetryCount 1), and asks
// the open driver through its optional export TavikCANOpen_CancelSdo to end each running
// transfer with an SDO abort to its node; the transfer's call then returns at once. The
// tool says what became of the transfer and exits with kExitInterrupted (130). Between
// transfers the signals keep their default action: no node is mid-transfer then. With a
// driver that lacks the export, the transfer runs to its end (or its time-out) before
// the tool exits 130 all the same.
//
// Threading: Attach and Detach on the main thread, around the transfers of a session.
// RunInterruptible on any thread (several at once: `nodes` probes in parallel). The
// watcher thread calls the driver's export and SdoRetryCount only, with no lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

// Transfers of `can`, connected to `bridge` through the driver at `driverPath` (as
// Session::DriverPath gives it), may be interrupted from now on. The library must keep
// the driver loaded until Detach.
void AttachTransferInterrupts(
    Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can, const std::string& driverPath,
    const Tavik::Metrology::Can::TavikCan::Interop::TavikCanBridgeAddress& bridge);
// Before the library frees the driver: stops the watcher; no export is called after.
void DetachTransferInterrupts();

// Runs `transfer`, one SDO transfer to `node` that `what` names for the user ("SDO write
// to node 5 0x2000:00"). Without an attached session it only runs it. With one: refuses
// to start once interrupted, and after an interruption during the transfer raises
// ToolError (kExitInterrupted) that says what became of it (aborted towards the node,
// after how many bytes; or completed, or ended otherwise) instead of its own outcome.
// Otherwise the transfer's own errors pass unchanged.
void RunInterruptible(std::uint8_t node, const std::string& what,
                      const std::function<void()>& transfer);

}  // namespace tavikcan::tool
