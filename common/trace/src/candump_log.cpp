// candump log files (can-utils' candump -l, python-can's CanutilsLogWriter):
//   (1700000000.123456) can0 123#DEADBEEF
//   (1700000000.223456) can0 12345678#R4 T
#include <algorithm>
#include <stdexcept>

#include "readers.h"
#include "text.h"
#include "writers.h"

namespace tavikcan::trace::detail {

namespace {

// SocketCAN's flags in a logged 29-bit identifier.
constexpr std::uint32_t kErrorFlag = 0x20000000u;
constexpr std::uint32_t kNotAnIdentifier = 0xC0000000u;  // EFF and RTR flags are never logged

// Since this never returns, callers may dereference an optional right after the check that calls
// it.
[[noreturn]] void Fail(std::size_t line, const std::string& reason) {
    throw ParseError(line, reason);
}

// What a log line can hold as the interface's name: no blank, no control character and
// none of the line's own marks.
bool IsInterfaceName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the bytes of a UTF-8 name would be negative and fall below the
        // blank without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte > ' ' && byte != 0x7F && c != '#' && c != '(' && c != ')';
    });
}

// "(1700000000.123456)": seconds since the epoch, microseconds (further digits cut off).
std::int64_t ParseTime(std::string_view token, std::size_t line) {
    // Two brackets and at least one character between them; testing the size first also keeps
    // front() and back() off an empty token.
    if (token.size() < 3 || token.front() != '(' || token.back() != ')') {
        Fail(line,
             "expected a time stamp like (1700000000.123456), not '" + std::string(token) + "'");
    }
    // 12 digits of seconds are some 31 000 years: the microseconds fit 64 bits.
    const auto micros = ParseFixed(token.substr(1, token.size() - 2), 6, 12);
    if (!micros) {
        Fail(line, "bad time stamp '" + std::string(token) + "'");
    }
    return *micros;
}

// "DE.AD.BE" or "DEADBE": hex byte pairs, cansend's dots allowed between them.
void ParseData(std::string_view text, Frame& frame, std::size_t line) {
    std::size_t count = 0;
    std::size_t at = 0;
    // `at` counts characters and `count` bytes. "DE.AD" takes DE at 0, skips the dot at 2 and
    // takes AD at 3; an empty text leaves a length of 0.
    while (at < text.size()) {
        // A dot counts as a separator only after a byte and before something other than a dot. A
        // leading, doubled or trailing dot falls through and fails as bad data.
        if (text[at] == '.' && count > 0 && at + 1 < text.size() && text[at + 1] != '.') {
            ++at;
            continue;
        }
        if (text[at] == '_') {
            Fail(line, "a DLC above 8 (_" + std::string(text.substr(at + 1)) +
                           ") is not read: classic CAN frames only");
        }
        // The size test catches an odd number of digits: "ABC" leaves a lone C, which makes no
        // byte.
        const auto byte = at + 2 <= text.size() ? ParseNumber(text.substr(at, 2), 16, 2)
                                                : std::optional<std::uint64_t>();
        if (!byte) {
            Fail(line, "bad data '" + std::string(text) + "' (pairs of hex digits)");
        }
        // Tested before the store, so that a ninth byte is refused and never written past index 7.
        if (count == 8) {
            Fail(line, "more than 8 data bytes: classic CAN frames only");
        }
        frame.data[count++] = static_cast<std::uint8_t>(*byte);
        at += 2;
    }
    frame.dlc = static_cast<std::uint8_t>(count);
}

// Splits the text at the first '#', takes the kind of identifier from its number of digits, then
// reads either a remote request or data. "12345678#R4" becomes an extended remote frame of length
// 4. It sets only what applies, so the frame must come in freshly reset.
void ParseFrame(std::string_view text, Frame& frame, std::size_t line) {
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        Fail(line, "expected a frame like 123#DEADBEEF, not '" + std::string(text) + "'");
    }
    const std::string_view id = text.substr(0, hash);
    std::string_view rest = text.substr(hash + 1);
    if (!rest.empty() && rest.front() == '#') {
        Fail(line, "a CAN FD frame (##): classic CAN frames only");
    }
    // The width decides, not the value: 123 is an 11-bit identifier, 00000123 a 29-bit one with
    // the same number.
    if (id.size() != 3 && id.size() != 8) {
        Fail(line,
             "identifier '" + std::string(id) + "': 3 hex digits for 11 bits or 8 for 29 bits");
    }
    const auto value = ParseNumber(id, 16, 8);
    if (!value) {
        Fail(line, "identifier '" + std::string(id) + "' is not hexadecimal");
    }
    auto number = static_cast<std::uint32_t>(*value);
    if (id.size() == 3) {
        if (number > 0x7FFu) {
            Fail(line, "identifier " + std::string(id) + " does not fit 11 bits");
        }
    } else {
        // Bits 31 and 30 are refused here; bit 29 is the error flag and is handled below.
        if ((number & kNotAnIdentifier) != 0) {
            Fail(line, "identifier " + std::string(id) + " does not fit 29 bits");
        }
        frame.extended = true;
        // 20000080 becomes an error frame with id 0x80. The eight digits only make room for the
        // flag, hence extended is taken back; CandumpWriter puts the flag on again.
        if ((number & kErrorFlag) != 0) {
            frame.error = true;
            frame.extended = false;
            number &= ~kErrorFlag;
        }
    }
    frame.id = number;
    // R is no hex digit, so it cannot be the start of data.
    if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
        if (frame.error) {
            Fail(line, "an error frame cannot be a remote frame");
        }
        frame.remote = true;
        rest.remove_prefix(1);
        // A bare R keeps the length of the fresh frame. One digit is the most that is read, and 9
        // is refused by the range test.
        if (!rest.empty()) {
            const auto dlc = ParseNumber(rest, 10, 1);
            if (!dlc || *dlc > 8) {
                Fail(line, "bad length of a remote frame '" + std::string(rest) + "' (0..8)");
            }
            frame.dlc = static_cast<std::uint8_t>(*dlc);
        }
        return;
    }
    ParseData(rest, frame, line);
}

// Yields one frame per call from a log. Its times count from the epoch, so the info is marked
// absolute at construction, before a line has been read.
class CandumpReader final : public Reader {
  public:
    explicit CandumpReader(std::istream& in) : lines_(in) { info_.absolute = true; }

    bool Next(Frame& frame) override {
        while (auto text = lines_.Next()) {
            const std::string_view line = Trim(*text);
            if (line.empty() || line.front() == '#') {
                continue;
            }
            // The caller may pass the same object again and again, as Convert does; without the
            // reset, flags and data of the line before would show through.
            frame = Frame{};
            frame.line = lines_.Number();
            const auto tokens = Tokens(line);
            if (tokens.size() < 3 || tokens.size() > 4) {
                Fail(frame.line,
                     "expected (TIME) INTERFACE ID#DATA [R|T], not '" + std::string(line) + "'");
            }
            frame.timeMicros = ParseTime(tokens[0], frame.line);
            if (!IsInterfaceName(tokens[1])) {
                Fail(frame.line, "bad interface name '" + std::string(tokens[1]) + "'");
            }
            frame.channel = std::string(tokens[1]);
            ParseFrame(tokens[2], frame, frame.line);
            // The direction is optional; without it the frame keeps its default.
            if (tokens.size() == 4) {
                if (EqualsIgnoringCase(tokens[3], "R")) {
                    frame.direction = Direction::kRx;
                } else if (EqualsIgnoringCase(tokens[3], "T")) {
                    frame.direction = Direction::kTx;
                } else {
                    Fail(frame.line, "expected the direction R or T after the frame, not '" +
                                         std::string(tokens[3]) + "'");
                }
            }
            return true;
        }
        return false;
    }

  private:
    LineSource lines_;
};

// Writes each frame as one line and counts in report_ what the line could not carry over, such as
// a time before the epoch or an unwanted direction. It holds the stream by reference, so the
// stream must outlive it.
class CandumpWriter final : public Writer {
  public:
    CandumpWriter(std::ostream& out, const WriterOptions& options) : out_(out), options_(options) {}

    void Write(const Frame& frame) override {
        CheckFrame(frame);
        const std::string interface = frame.channel.empty() ? std::string("can0") : frame.channel;
        // The same test that the reader applies, so a name with a blank cannot shift the words of
        // the line.
        if (!IsInterfaceName(interface)) {
            throw std::invalid_argument("interface name '" + interface +
                                        "' holds a blank, a control character or one of #()");
        }
        std::int64_t time = frame.timeMicros;
        if (time < 0) {
            // Before 1970: candump has no sign.
            time = 0;
            ++report_.movedToStart;
        }
        // The limit is the 12 digits of seconds ParseTime accepts; the product, 10^18, still fits
        // 64 bits.
        if (time >= 1000000000000LL * 1000000) {
            throw std::invalid_argument("a time beyond 12 digits of seconds");
        }
        std::string line = "(" + SecondsText(time) + ") " + interface + " ";
        // An error frame takes 8 digits whatever its id, because ParseFrame looks for the flag
        // only in that width: 0x80 is written as 20000080.
        if (frame.error) {
            line += HexText(frame.id | kErrorFlag, 8) + "#" + DataText(frame);
        } else {
            line += HexText(frame.id, frame.extended ? 8 : 3) + "#";
            if (frame.remote) {
                line += "R";
                // Length 0 is written as a bare R, which the reader takes as a request without a
                // length.
                if (frame.dlc > 0) {
                    line += std::to_string(frame.dlc);
                }
            } else {
                line += DataText(frame);
            }
        }
        // Only a known direction can be lost; an unknown one is left out without being counted.
        if (frame.direction != Direction::kUnknown) {
            if (options_.candumpDirection) {
                line += frame.direction == Direction::kRx ? " R" : " T";
            } else {
                ++report_.directionLost;
            }
        }
        line += '\n';
        // The line goes out in one piece after the checks, so a refused frame leaves no partial
        // line and is not counted in frames.
        out_ << line;
        ++report_.frames;
    }

    void Finish() override { out_.flush(); }

  private:
    // Ten digits of seconds, as candump writes them.
    static std::string SecondsText(std::int64_t micros) {
        std::string seconds = std::to_string(micros / 1000000);
        // Pads short values with zeros to ten digits; longer ones keep their full length. Write
        // has already raised negative times to 0, so no sign gets in here.
        if (seconds.size() < 10) {
            seconds.insert(0, 10 - seconds.size(), '0');
        }
        // Adding 1000000 and dropping the leading 1 keeps the zeros: 42 becomes 1000042 and then
        // 000042.
        return seconds + "." + std::to_string(micros % 1000000 + 1000000).substr(1);
    }
    static std::string DataText(const Frame& frame) {
        std::string text;
        for (std::size_t i = 0; i < frame.dlc; ++i) {
            text += HexText(frame.data[i], 2);
        }
        return text;
    }

    std::ostream& out_;
    WriterOptions options_;
};

}  // namespace

std::unique_ptr<Reader> MakeCandumpReader(std::istream& in) {
    return std::make_unique<CandumpReader>(in);
}

std::unique_ptr<Writer> MakeCandumpWriter(std::ostream& out, const WriterOptions& options) {
    return std::make_unique<CandumpWriter>(out, options);
}

}  // namespace tavikcan::trace::detail
