// SDO reads and writes of whole entries, as the subcommands and the demo use them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

// Largest entry a read accepts unless the caller says otherwise.
constexpr std::int32_t kDefaultReadLimit = 4096;
// The same for a read into a file: large enough for a domain such as a firmware image
// (at 1 Mbit/s a block transfer of 16 MiB takes minutes), small enough to allocate at once.
constexpr std::int32_t kFileReadLimit = 16 * 1024 * 1024;

// The bytes of the entry; raises the library's errors unchanged.
std::vector<std::uint8_t> ReadObject(
    Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can, std::uint8_t node,
    std::uint16_t index, std::uint8_t subindex, std::int32_t limit = kDefaultReadLimit);
void WriteObject(Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
                 std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                 std::span<const std::uint8_t> bytes);

}  // namespace tavikcan::tool
