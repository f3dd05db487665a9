/// \file
/// The diagnostic channel for the library's assertions. A failed assertion is no
/// error: the library reports it here and goes on. By default the report is written
/// to stderr; a host can route it elsewhere (a test, a log, a debugger break).
#pragma once

#include <functional>
#include <string_view>

#include "tavikcan/export.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

/// The library's diagnostic channel: where a failed assertion of the library is reported.
/// A failed assertion is no error; the library reports it and goes on. Default: stderr.
class TAVIKCAN_API Diagnostics {
  public:
    /// Called on the thread whose assertion failed, with no lock of the library held.
    using AssertHandler = std::function<void(std::string_view message)>;

    /// Replaces the handler; an empty handler restores the default (stderr).
    static void SetAssertHandler(AssertHandler handler);

    /// Reports `message` through the channel when `condition` is false.
    static void Assert(bool condition, std::string_view message);
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
