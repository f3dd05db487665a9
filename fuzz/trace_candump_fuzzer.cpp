// The reader of candump logs (common/trace), fed any text: trace_round_trip.h says what holds.
#include "trace_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tavikcan::trace::fuzz::CheckRoundTrip(tavikcan::trace::Format::kCandumpLog, data, size);
}
