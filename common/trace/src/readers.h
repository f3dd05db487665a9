// The readers of the formats, made by MakeReader.
#pragma once

#include <istream>
#include <memory>

#include "tavikcan/trace/reader.h"

namespace tavikcan::trace::detail {

std::unique_ptr<Reader> MakeCandumpReader(std::istream& in);
std::unique_ptr<Reader> MakeAscReader(std::istream& in);
std::unique_ptr<Reader> MakeTrcReader(std::istream& in);

}  // namespace tavikcan::trace::detail
