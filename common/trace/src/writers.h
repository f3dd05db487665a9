// The writers of the formats, made by MakeWriter, and what they share.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "tavikcan/trace/channel_numbering.h"
#include "tavikcan/trace/writer.h"

namespace tavikcan::trace::detail {

std::unique_ptr<Writer> MakeCandumpWriter(std::ostream& out, const WriterOptions& options);
std::unique_ptr<Writer> MakeAscWriter(std::ostream& out, const WriterOptions& options);
std::unique_ptr<Writer> MakeTrcWriter(std::ostream& out, const WriterOptions& options);

// std::invalid_argument for a frame no file can hold: a DLC above 8, an identifier
// beyond its 11 or 29 bits, an error class beyond 29 bits.
void CheckFrame(const Frame& frame);

// The channel numbers of the formats that number channels (ASC, TRC): the number of a
// frame's channel, and each name that became another number told once in the report.
class NumberedChannels {
  public:
    std::uint32_t NumberOf(const std::string& channel, WriteReport& report);

  private:
    ChannelNumbering numbering_;
    std::set<std::string> renamed_;
};

// A frame's time as the formats that count from a start write it: from `start` when
// the times are absolute, else as it is; a time before the start is written as the
// start and counted in the report.
std::int64_t OffsetFromStart(std::int64_t time, bool absolute, std::int64_t start,
                             WriteReport& report);

}  // namespace tavikcan::trace::detail
