// SDO reads and writes of whole entries, as the subcommands and the demo use them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

class SdoProgressSource;

// Largest entry a read accepts unless the caller says otherwise.
constexpr std::int32_t kDefaultReadLimit = 4096;
// The same for a read into a file: large enough for a domain such as a firmware image
// (at 1 Mbit/s a block transfer of 16 MiB takes minutes).
constexpr std::int32_t kFileReadLimit = 16 * 1024 * 1024;
// The bytes of the entry, at most `limit` of them; raises the library's errors unchanged
// (an entry larger than `limit`: the overrun of the last attempt). The host's buffer
// grows as read_buffer.h says: an entry that overruns the first is read again into a
// buffer of exactly the size the node announced, as `sizes` (the open driver's progress
// export) tells it after the overrun, or, where that tells none, into larger ones up to
// `limit`. An entry larger than `limit` whose size is known is not read again.
std::vector<std::uint8_t> ReadObject(
    Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can, std::uint8_t node,
    std::uint16_t index, std::uint8_t subindex, std::int32_t limit = kDefaultReadLimit,
    const SdoProgressSource* sizes = nullptr);
void WriteObject(Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
                 std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                 std::span<const std::uint8_t> bytes);

}  // namespace tavikcan::tool
