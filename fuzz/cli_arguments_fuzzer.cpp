// Arguments the programs read from their command lines: `nodes --probe` id lists
// ("5,6,10-20", "all"), bit rates (`--bitrate 125k`), times in ms and in seconds with a
// fraction (`--duration 1.5`), and numbers by the one rule (identifiers hexadecimal,
// counts decimal, either with 0x).
//
// Input: one byte picks the parser, the rest is the text. Checked: a refusal is a
// UsageError only; what is taken lies in its range, and written back the way the tool
// shows it, it parses again to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "node_ids.h"
#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/numbers.h"
#include "tavikcan/sim_cli/simulator_command_line.h"
#include "tavikcan/sim/bit_rate.h"

namespace {

using namespace tavikcan;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void NodeIds(const std::string& text) {
    tool::NodeIdSelection selection;
    tool::AddNodeIds(text, selection);
    Check(!selection.ids.empty());
    std::string list;
    for (std::uint8_t id : selection.ids) {
        Check(id >= 1 && id <= 127);
        list += (list.empty() ? "" : ",") + std::to_string(id);
    }
    for (std::uint8_t id : selection.named) {
        Check(selection.ids.count(id) == 1);
    }
    if (text == "all") {
        Check(selection.ids.size() == 127);
    }
    tool::NodeIdSelection again;
    tool::AddNodeIds(list, again);
    Check(again.ids == selection.ids);
    Check(again.named == selection.ids);  // each given on its own this time
}

void BitRate(const std::string& text) {
    const std::uint32_t rate = cli::ParseBitRate(text);
    Check(sim::IsValidBitRate(rate));
    Check(cli::ParseBitRate(std::to_string(rate)) == rate);
    if (rate % 1000 == 0 && rate != 0) {
        Check(cli::ParseBitRate(std::to_string(rate / 1000) + "k") == rate);
    }
}

void Time(const std::string& text, cli::TimeUnit unit) {
    const auto min = std::chrono::milliseconds(unit == cli::TimeUnit::kSeconds ? 1 : 0);
    const auto max = std::chrono::milliseconds(86400000LL * 366);
    const auto time = cli::ParseTime(text, unit, min, max, "value");
    Check(time >= min && time <= max);
    if (unit == cli::TimeUnit::kMilliseconds) {
        Check(text.find('.') == std::string::npos ||
              text.find_first_not_of("0", text.find('.') + 1) == std::string::npos);
    }
    Check(cli::ParseTime(cli::FormatTime(time, unit), unit, min, max, "value") == time);
}

void Number(const std::string& text, bool hex) {
    const std::int64_t value = cli::ParseInteger(text, -1000000, 0x7FFFFFFF, "value", hex);
    Check(value >= -1000000 && value <= 0x7FFFFFFF);
    Check(cli::ParseInteger(std::to_string(value), -1000000, 0x7FFFFFFF, "value") == value);
    if (value >= 0) {
        char prefixed[32];
        std::snprintf(prefixed, sizeof prefixed, "0x%llX", static_cast<unsigned long long>(value));
        // 0x is hexadecimal under either rule.
        Check(cli::ParseInteger(prefixed, -1000000, 0x7FFFFFFF, "value", false) == value);
        Check(cli::ParseInteger(prefixed, -1000000, 0x7FFFFFFF, "value", true) == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 6) {
            case 0:
                NodeIds(text);
                break;
            case 1:
                BitRate(text);
                break;
            case 2:
                Time(text, cli::TimeUnit::kMilliseconds);
                break;
            case 3:
                Time(text, cli::TimeUnit::kSeconds);
                break;
            case 4:
                Number(text, false);
                break;
            default:
                Number(text, true);
                break;
        }
    } catch (const cli::UsageError&) {
        // refused with its reason: what a user sees
    }
    return 0;
}
