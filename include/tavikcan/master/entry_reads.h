/// \file
/// The entries a command reads from a node one after the other (`dcf save`, `dcf diff`),
/// and what became of each read: plain data, so that what is made of the values (a DCF, a
/// comparison) needs neither the library nor a node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavikcan/master/master_error.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// One entry to read, and the largest value taken.
struct EntryToRead {
    std::uint16_t index = 0;    ///< the entry's index
    std::uint8_t subindex = 0;  ///< its subindex
    std::int32_t limit = 0;     ///< the largest value taken, in bytes
};

/// What became of one entry read.
struct EntryRead {
    /// How the read ended.
    enum class Outcome {
        kRead,      ///< `bytes` is the value
        kAborted,   ///< the node refused: `abortCode`
        kFailed,    ///< no answer, a broken transfer, a value larger than the limit, ...
        kNotTried,  ///< the node had stopped answering before
    };
    Outcome outcome = Outcome::kNotTried;  ///< read, refused, failed or not tried
    std::vector<std::uint8_t> bytes;       ///< kRead: the value
    std::uint32_t abortCode = 0;           ///< kAborted: the node's abort code
    std::string failure;  ///< why it was not read, in words ("abort 0x06020000 (...)")
    Failure failureKind = Failure::kNone;  ///< the kind of failure; kNone for a read

    /// Whether the value was read.
    bool Read() const { return outcome == Outcome::kRead; }
    /// The node has no such entry: it answers "object does not exist" or "sub-index does
    /// not exist".
    bool Lacking() const {
        return outcome == Outcome::kAborted && (abortCode == 0x06020000 || abortCode == 0x06090011);
    }
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
