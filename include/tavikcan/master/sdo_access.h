/// \file
/// SDO reads and writes of whole entries, on a TavikCanInterface the host owns and has
/// connected: every SDO transfer of the master library goes through these two. Failures
/// are the client library's exceptions, unchanged (TavikCanInteropSdoException for the
/// transfer itself). Safe from several threads at once as far as the TavikCanInterface is.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

class SdoProgressSource;

/// Runs one SDO transfer of the master library: `transfer` makes it (the blocking driver
/// call), `node` is its node and `what` names it ("SDO read of node 5 0x1018:01"). A runner
/// must call `transfer` once, or raise instead (say, once the host is shutting down), and
/// let its exceptions pass or raise its own in their place. The tool ends transfers on
/// Ctrl-C this way.
/// \threading Runs on the thread that makes the transfer, with no lock of the master
/// library held; it may block for as long as the transfer takes.
using TransferRunner = std::function<void(std::uint8_t node, const std::string& what,
                                          const std::function<void()>& transfer)>;
/// The runner for every transfer of this process from now on; an empty one runs them as
/// they are (the default). Set it while no transfer of the master library runs.
void SetTransferRunner(TransferRunner runner);

/// Largest entry a read accepts unless the caller says otherwise.
constexpr std::int32_t kDefaultReadLimit = 4096;
/// The same for a read into a file: large enough for a domain such as a firmware image
/// (at 1 Mbit/s a block transfer of 16 MiB takes minutes).
constexpr std::int32_t kFileReadLimit = 16 * 1024 * 1024;
/// The bytes of the entry, at most `limit` of them; raises the library's errors unchanged
/// (an entry larger than `limit`: the overrun of the last attempt). The host's buffer
/// grows as read_buffer.h says: an entry that overruns the first is read again into a
/// buffer of exactly the size the node announced, as `sizes` (the open driver's progress
/// export) tells it after the overrun, or, where that tells none, into larger ones up to
/// `limit`. An entry larger than `limit` whose size is known is not read again.
std::vector<std::uint8_t> ReadObject(
    Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can, std::uint8_t node,
    std::uint16_t index, std::uint8_t subindex, std::int32_t limit = kDefaultReadLimit,
    const SdoProgressSource* sizes = nullptr);
/// Writes `bytes` to the entry; raises the library's errors unchanged.
void WriteObject(Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
                 std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                 std::span<const std::uint8_t> bytes);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
