/*
 * Turns SYNC and TIME frames into a summary line plus named values. Both decoders hand remote
 * frames to UnexpectedRemote first, then check the payload length and attach problems to the
 * result instead of failing, so a malformed frame still comes back with what could be read.
 * TimeOfDayText does the calendar arithmetic for DecodeTime.
 */
#include "bus/sync_time_text.h"

#include <chrono>
#include <cstdio>

#include "bus/bus_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace bus_text;

std::string TimeOfDayText(std::uint32_t millisecondsAfterMidnight, std::uint16_t daysSince1984) {
    using namespace std::chrono;
    constexpr std::uint32_t kDay = 24u * 60u * 60u * 1000u;
    const std::uint32_t ms = millisecondsAfterMidnight % kDay;
    // Whole days in the millisecond count move the date, and the remainder gives the clock:
    // 90000000 ms on day 0 is 1984-01-02 01:00:00.000.
    const sys_days day =
        sys_days{year{1984} / January / 1} + days{daysSince1984 + millisecondsAfterMidnight / kDay};
    const year_month_day date{day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), ms / 3600000u, ms / 60000u % 60u,
                  ms / 1000u % 60u, ms % 1000u);
    return text;
}

DecodedFrame DecodeSync(const BusFrame& frame) {
    if (frame.remote) {
        return UnexpectedRemote(frame, Service::kSync, "SYNC");
    }
    DecodedFrame decoded;
    decoded.service = Service::kSync;
    const auto bytes = Payload(frame);
    decoded.summary = "SYNC";
    // A SYNC without data is valid. Only the first byte is read as the counter, and a value out of
    // range is still shown beside its problem.
    if (!bytes.empty()) {
        decoded.summary += " counter " + std::to_string(bytes[0]);
        AddUnsigned(decoded, "counter", bytes[0]);
        if (bytes[0] == 0 || bytes[0] > 240) {
            AddProblem(decoded, "SYNC counters run 1..240");
        }
    }
    if (bytes.size() > 1) {
        AddProblem(decoded, ByteCount(bytes.size()) + ", SYNC has 0 or 1 (counter)");
    }
    return decoded;
}

DecodedFrame DecodeTime(const BusFrame& frame) {
    if (frame.remote) {
        return UnexpectedRemote(frame, Service::kTime, "TIME");
    }
    DecodedFrame decoded;
    decoded.service = Service::kTime;
    const auto bytes = Payload(frame);
    // The reads below need six bytes, so a shorter payload leaves here, with its bytes in hex if
    // it has any.
    if (bytes.size() < 6) {
        decoded.summary = "TIME";
        if (!bytes.empty()) {
            decoded.summary += " " + HexBytes(bytes);
        }
        AddProblem(decoded, "too short: " + ByteCount(bytes.size()) +
                                ", TIME has 6 (ms after midnight, days since 1984)");
        return decoded;
    }
    // Bits 28..31 of the first four bytes are reserved.
    const auto ms = static_cast<std::uint32_t>(LittleEndian(bytes.first(4)) & 0x0FFFFFFFu);
    const auto days = static_cast<std::uint16_t>(LittleEndian(bytes.subspan(4, 2)));
    const std::string text = TimeOfDayText(ms, days);
    decoded.summary = "TIME " + text;
    AddUnsigned(decoded, "millisecondsAfterMidnight", ms);
    AddUnsigned(decoded, "daysSince1984", days);
    AddText(decoded, "time", text);
    // The text has already carried the surplus into the date: 86400000 ms prints as midnight of
    // the next day, so only this problem tells that the count was too large.
    if (ms >= 24u * 60u * 60u * 1000u) {
        AddProblem(decoded, std::to_string(ms) + " ms is more than a day");
    }
    if (bytes.size() > 6) {
        AddProblem(decoded, ByteCount(bytes.size()) + ", TIME has 6");
    }
    return decoded;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
