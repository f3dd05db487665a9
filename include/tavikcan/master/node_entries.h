/// \file
/// Reading many entries of one node over SDO, one after the other, for `dcf save` and
/// `dcf diff`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavikcan/master/entry_reads.h"
#include "tavikcan/tavikcan.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

class SdoProgressSource;

/// Reads `entries` from `node` in their order, each into a buffer that grows up to its
/// limit as sdo_access.h ReadObject does (`sizes`, if given, tells the size the node
/// announced), and counts each one finished in `done`, which another thread may watch (a
/// progress bar). One result per entry, in the same order. A read the node does not answer
/// ends the reading: the entries after it are kNotTried, since each would wait out the
/// time-out too. A failure that ends the session is raised: the connection lost (the
/// client library's TavikCanInteropSdoException), or what the TransferRunner raises
/// (sdo_access.h). `done` is the only thing written from here that another thread may read.
std::vector<EntryRead> ReadEntries(Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterface& can,
                                   std::uint8_t node, const std::vector<EntryToRead>& entries,
                                   std::atomic<std::size_t>& done,
                                   const SdoProgressSource* sizes = nullptr);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
