// The open driver's parse of the `< busload BITRATE LAST_SECOND_PPM SINCE_START_PPM >`
// reply (TavikCANOpen_GetBusLoad), fed the body of one message.
//
// Checked, not only survived: the parse agrees with a reference decision made here from
// std::from_chars (exactly the keyword and three plain unsigned decimals, each in range,
// no load on an untimed bus); a reply it takes yields exactly those values, in range; and
// the values written back as a bridge writes them (decimal, no leading zeros) parse to
// the same record. A refused reply yields nothing at all: there is no partial value.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/message_reader.h"
#include "protocol/socketcand_messages.h"

namespace {

using namespace tavikcan::open_driver::protocol;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A plain unsigned decimal of at most 10 digits, at most `max`; what the reply's
// numbers must be.
std::optional<std::uint32_t> Reference(std::string_view token, std::uint64_t max) {
    if (token.empty() || token.size() > 10) {
        return std::nullopt;
    }
    for (char c : token) {
        if (c < '0' || c > '9') {
            return std::nullopt;  // from_chars would take neither a sign nor blanks anyway
        }
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc{} || end != token.data() + token.size() || value > max) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<BusLoad> ReferenceParse(const Tokens& tokens) {
    if (tokens.size() != 4 || tokens[0] != "busload") {
        return std::nullopt;
    }
    const auto bitRate = Reference(tokens[1], 0xFFFFFFFFu);
    const auto lastSecond = Reference(tokens[2], kMaxPpm);
    const auto sinceStart = Reference(tokens[3], kMaxPpm);
    if (!bitRate || !lastSecond || !sinceStart) {
        return std::nullopt;
    }
    if (*bitRate == 0 && (*lastSecond != 0 || *sinceStart != 0)) {
        return std::nullopt;
    }
    return BusLoad{*bitRate, *lastSecond, *sinceStart};
}

bool Same(const BusLoad& a, const BusLoad& b) {
    return a.bitRate == b.bitRate && a.lastSecondPpm == b.lastSecondPpm &&
           a.sinceStartPpm == b.sinceStartPpm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const Tokens tokens = Tokenize(body);
    const std::optional<BusLoad> load = ParseBusLoadReply(tokens);
    const std::optional<BusLoad> expected = ReferenceParse(tokens);
    Check(load.has_value() == expected.has_value());
    if (!load) {
        return 0;
    }
    Check(Same(*load, *expected));
    Check(load->lastSecondPpm <= kMaxPpm && load->sinceStartPpm <= kMaxPpm);
    Check(load->bitRate != 0 || (load->lastSecondPpm == 0 && load->sinceStartPpm == 0));
    // Written back as the bridge writes it, inside the brackets, and read through the
    // driver's framing: the same record.
    const std::string message = "< busload " + std::to_string(load->bitRate) + " " +
                                std::to_string(load->lastSecondPpm) + " " +
                                std::to_string(load->sinceStartPpm) + " >";
    MessageReader reader;
    Check(reader.Append(message.data(), message.size()));
    const auto again = reader.Next();
    Check(again.has_value());
    const std::optional<BusLoad> reparsed = ParseBusLoadReply(*again);
    Check(reparsed.has_value() && Same(*reparsed, *load));
    return 0;
}
