// The writers of the formats, made by MakeWriter, and what they share.
#pragma once

#include <memory>
#include <ostream>

#include "tavikcan/trace/writer.h"

namespace tavikcan::trace::detail {

std::unique_ptr<Writer> MakeCandumpWriter(std::ostream& out, const WriterOptions& options);
std::unique_ptr<Writer> MakeAscWriter(std::ostream& out, const WriterOptions& options);
std::unique_ptr<Writer> MakeTrcWriter(std::ostream& out, const WriterOptions& options);

// std::invalid_argument for a frame no file can hold: a DLC above 8, an identifier
// beyond its 11 or 29 bits, an error class beyond 29 bits.
void CheckFrame(const Frame& frame);

}  // namespace tavikcan::trace::detail
