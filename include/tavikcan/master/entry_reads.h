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

struct EntryToRead {
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    std::int32_t limit = 0;  ///< the largest value taken, in bytes
};

struct EntryRead {
    enum class Outcome {
        kRead,      ///< `bytes` is the value
        kAborted,   ///< the node refused: `abortCode`
        kFailed,    ///< no answer, a broken transfer, a value larger than the limit, ...
        kNotTried,  ///< the node had stopped answering before
    };
    Outcome outcome = Outcome::kNotTried;
    std::vector<std::uint8_t> bytes;
    std::uint32_t abortCode = 0;
    std::string failure;  ///< why it was not read, in words ("abort 0x06020000 (...)")
    Failure failureKind = Failure::kNone;  ///< the kind of failure; kNone for a read

    bool Read() const { return outcome == Outcome::kRead; }
    /// The node has no such entry: it answers "object does not exist" or "sub-index does
    /// not exist".
    bool Lacking() const {
        return outcome == Outcome::kAborted && (abortCode == 0x06020000 || abortCode == 0x06090011);
    }
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
