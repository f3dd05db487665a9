// Arguments of the tool's commands as users type them: numbers (decimal, or
// hexadecimal with "0x" or where the argument is hexadecimal anyway) and node ids.
// Refusals are UsageError (exit code 2) with a message that names the argument.
#pragma once

#include <cstdint>
#include <string>

#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/numbers.h"

namespace tavikcan::tool {

using cli::ParseInteger;
using cli::ParseUnsigned;
using cli::UsageError;

// Node id: 1..127 (0 too, written "all", with `allowBroadcast`).
std::uint8_t ParseNodeId(const std::string& text, bool allowBroadcast = false);

}  // namespace tavikcan::tool
