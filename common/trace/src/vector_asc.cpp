// Vector ASC files (CANoe, python-can's ASCWriter, can-utils' log2asc):
//   date Mon Jan 15 10:20:30.123 am 2024
//   base hex  timestamps absolute
//   no internal events logged
//   Begin Triggerblock Mon Jan 15 10:20:30.123 am 2024
//      0.000000 Start of measurement
//      0.001234 1  123             Rx   d 8 01 02 03 04 05 06 07 08
//      0.002000 1  1FFFFFFFx       Tx   r 4
//      0.003000 1  ErrorFrame
//   End TriggerBlock
#include <stdexcept>

#include "asc_date.h"
#include "readers.h"
#include "text.h"
#include "writers.h"

namespace tavikcan::trace::detail {

namespace {

// Marked noreturn so that the code after a failed check may rely on the value that was checked.
[[noreturn]] void Fail(std::size_t line, const std::string& reason) {
    throw ParseError(line, reason);
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Times from the start, in microseconds: 12 digits of seconds.
constexpr std::int64_t kLongestTime = 1000000000000LL * 1000000;

// Reads a file line by line, trying each line first as a header and then as an event that starts
// with a time. Header lines set the state that later lines depend on: radix_ for identifiers, DLCs
// and data bytes, relative_ for the times, base_ for the date they count from. The first event
// with a channel number settles the start, and from then on dates no longer change how frame times
// are given.
class AscReader final : public Reader {
  public:
    explicit AscReader(std::istream& in) : lines_(in) {}

    bool Next(Frame& frame) override {
        while (auto text = lines_.Next()) {
            const std::string_view line = Trim(*text);
            const std::size_t number = lines_.Number();
            if (line.empty() || line.substr(0, 2) == "//") {
                continue;
            }
            // A trimmed line that is not empty has at least one word, so words[0] is there for the
            // calls below.
            const auto words = Tokens(line);
            if (ReadHeaderLine(words, number)) {
                continue;
            }
            // Twelve digits of seconds and six of fraction make at most 18 digits, which fit 64
            // bits: "0.001234" is 1234.
            const auto time = ParseFixed(words[0], 6, 12);
            if (!time) {
                Fail(number, "not a line of a Vector ASC file: " + Quoted(line));
            }
            // False means that the line held no frame, so the loop goes on. Its event may have
            // been counted as skipped.
            if (ReadEventLine(words, *time, number, frame)) {
                return true;
            }
        }
        // A file without frames gets its start reported too.
        Settle();
        return false;
    }

  private:
    // The header and trigger block lines; false for another line.
    bool ReadHeaderLine(const std::vector<std::string_view>& words, std::size_t number) {
        const std::string_view first = words[0];
        if (EqualsIgnoringCase(first, "date")) {
            const auto date = ParseAscDate(std::span(words).subspan(1));
            if (!date) {
                Fail(number, "bad date (expected e.g. 'date Mon Jan 15 10:20:30.123 am 2024')");
            }
            // The first date line wins over later ones, though the date of the first trigger block
            // may still replace it.
            if (!base_) {
                base_ = *date;
            }
            return true;
        }
        if (EqualsIgnoringCase(first, "base")) {
            ReadBaseLine(words, number);
            return true;
        }
        if ((words.size() == 3 && EqualsIgnoringCase(first, "internal")) ||
            (words.size() == 4 && EqualsIgnoringCase(first, "no"))) {
            // Index of "events", counted from the end so that the same checks serve with and
            // without the leading "no": 1 of three words, 2 of four.
            const std::size_t at = words.size() - 2;
            if (!EqualsIgnoringCase(words[at - 1], "internal") ||
                !EqualsIgnoringCase(words[at], "events") ||
                !EqualsIgnoringCase(words[at + 1], "logged")) {
                Fail(number, "expected '[no] internal events logged'");
            }
            return true;
        }
        if (words.size() >= 2 && EqualsIgnoringCase(first, "begin") &&
            EqualsIgnoringCase(words[1], "triggerblock")) {
            if (words.size() > 2) {
                const auto date = ParseAscDate(std::span(words).subspan(2));
                if (!date) {
                    Fail(number, "bad date of the trigger block");
                }
                // The first block's date is what the times count from: python-can's
                // writer puts the first frame's time there, and the time of writing in
                // the file's date; Vector's agree where logging starts with the
                // measurement. The times of later blocks still count from the start.
                if (!settled_ && !blockDate_) {
                    base_ = *date;
                    blockDate_ = true;
                }
            }
            return true;
        }
        if (words.size() == 2 && EqualsIgnoringCase(first, "end") &&
            EqualsIgnoringCase(words[1], "triggerblock")) {
            return true;
        }
        return false;
    }

    // Accepts "base hex" or "base dec", alone or followed by "timestamps" and its mode. Without
    // the mode the times are absolute. A later base line replaces both settings for the lines
    // after it.
    void ReadBaseLine(const std::vector<std::string_view>& words, std::size_t number) {
        const bool known =
            (words.size() == 2 || words.size() == 4) &&
            (EqualsIgnoringCase(words[1], "hex") || EqualsIgnoringCase(words[1], "dec"));
        if (!known || (words.size() == 4 && (!EqualsIgnoringCase(words[2], "timestamps") ||
                                             (!EqualsIgnoringCase(words[3], "absolute") &&
                                              !EqualsIgnoringCase(words[3], "relative"))))) {
            Fail(number, "expected 'base hex|dec  timestamps absolute|relative'");
        }
        radix_ = EqualsIgnoringCase(words[1], "hex") ? 16 : 10;
        relative_ = words.size() == 4 && EqualsIgnoringCase(words[3], "relative");
    }

    // Fixes whether times are absolute, at the first frame (or the end).
    void Settle() {
        if (!settled_) {
            settled_ = true;
            // Frames already handed out were timed by this choice, so it must not change. A date
            // that comes after them may still set an empty base_, but the times go on counting
            // from zero.
            info_.absolute = base_.has_value();
            info_.start = base_;
        }
    }

    // A line that starts with a time: a frame into `frame` (true), or an event counted as
    // skipped (false).
    bool ReadEventLine(const std::vector<std::string_view>& words, std::int64_t time,
                       std::size_t number, Frame& frame) {
        // "timestamps relative": each from the event before.
        const std::int64_t offset = relative_ ? previous_ + time : time;
        // Both terms are below 10^18, so the sum cannot overflow before it is checked.
        if (offset >= kLongestTime) {
            Fail(number, "the time is beyond what an ASC file holds (12 digits of seconds)");
        }
        // Kept before the event is looked at, because skipped events move relative times on as
        // well: 0.001 for a frame, 0.002 for statistics and 0.003 for the next frame put that
        // frame at 0.006.
        previous_ = offset;
        if (words.size() < 2) {
            Fail(number, "an event line without an event");
        }
        const std::string_view what = words[1];
        if (EqualsIgnoringCase(what, "CANFD")) {
            Fail(number, "a CAN FD frame: classic CAN frames only");
        }
        // Channels are decimal whatever the base line says. A second word that is no number
        // belongs to an event without a channel, which is skipped.
        const auto channel = ParseNumber(what, 10, 9);
        if (!channel) {
            if (EqualsIgnoringCase(what, "Start") && words.size() == 4 &&
                EqualsIgnoringCase(words[2], "of") && EqualsIgnoringCase(words[3], "measurement")) {
                return false;  // a marker, not an event of the bus
            }
            info_.CountSkipped(EqualsIgnoringCase(what, "CAN") ? "chip status" : "other events",
                               number);
            return false;
        }
        if (*channel == 0) {
            Fail(number, "channel 0: ASC channels count from 1");
        }
        if (words.size() < 3) {
            Fail(number, "an event line of channel " + std::string(what) + " without an event");
        }
        // Must come before timeMicros is computed, which depends on info_.absolute. As the line is
        // not classified yet, a statistics line of a channel settles the start too.
        Settle();
        // The caller may pass the same Frame again and again, as ReadAll does, so what the last
        // one held is cleared first.
        frame = Frame{};
        frame.line = number;
        // Made from the parsed number, so that "01" and "1" name the same channel.
        frame.channel = std::to_string(*channel);
        frame.timeMicros = info_.absolute ? *base_ + offset : offset;
        if (EqualsIgnoringCase(words[2], "ErrorFrame")) {
            // What follows (ECC, flags) are details no other format holds.
            frame.error = true;
            frame.id = kBusErrorClass;
            return true;
        }
        if (words.size() >= 4 &&
            (EqualsIgnoringCase(words[3], "Rx") || EqualsIgnoringCase(words[3], "Tx"))) {
            ReadFrame(words, number, frame);
            return true;
        }
        if (words.size() >= 4 && EqualsIgnoringCase(words[3], "TxRq")) {
            // A request is not yet a frame on the bus, so it is counted and not returned.
            info_.CountSkipped("transmit requests", number);
        } else if (StartsWithIgnoringCase(words[2], "Statistic")) {
            info_.CountSkipped("statistics", number);
        } else {
            info_.CountSkipped("other events", number);
        }
        return false;
    }

    // "ID[x] Rx|Tx d DLC BYTES... [Length = N BitCount = N ID = N[x]]" or "ID[x] Rx|Tx r [DLC] ..."
    void ReadFrame(const std::vector<std::string_view>& words, std::size_t number, Frame& frame) {
        std::string_view id = words[2];
        // The x marks a 29-bit identifier. It is no hex digit, so it cannot be taken for part of
        // the number.
        if (!id.empty() && (id.back() == 'x' || id.back() == 'X')) {
            frame.extended = true;
            id.remove_suffix(1);
        }
        // Room for the largest 29-bit identifier in either base: 1FFFFFFF has 8 digits, 536870911
        // has 9.
        const auto value = ParseNumber(id, radix_, radix_ == 16 ? 8 : 9);
        const std::uint32_t limit = frame.extended ? 0x1FFFFFFFu : 0x7FFu;
        // In hex, "800" is refused, being 2048 and above 0x7FF, while "800x" is accepted. An empty
        // value means the text was no number, and then the message gives no range.
        if (!value || *value > limit) {
            Fail(number, "bad identifier " + Quoted(words[2]) +
                             (value ? std::string(frame.extended ? " (above 29 bits)"
                                                                 : " (above 0x7FF without the x "
                                                                   "of a 29-bit one)")
                                    : std::string()));
        }
        frame.id = static_cast<std::uint32_t>(*value);
        frame.direction = EqualsIgnoringCase(words[3], "Rx") ? Direction::kRx : Direction::kTx;
        if (words.size() < 5) {
            Fail(number, "a frame without 'd DLC' or 'r'");
        }
        // The first word after the d or r. From here on, at is the next word not yet used, and the
        // loop at the end expects it to stand behind the DLC and data.
        std::size_t at = 5;
        if (EqualsIgnoringCase(words[4], "r")) {
            frame.remote = true;
            // The DLC of a remote frame is optional. "r 4" gives 4, while in "r Length = ..." the
            // word is no number, so the DLC stays as it was and the word is left to the loop at
            // the end.
            if (at < words.size() && words[at].find('=') == std::string_view::npos &&
                ParseNumber(words[at], radix_, 2)) {
                frame.dlc = ReadDlc(words[at], number);
                ++at;
            }
        } else if (EqualsIgnoringCase(words[4], "d")) {
            if (at == words.size()) {
                Fail(number, "a data frame without its DLC");
            }
            frame.dlc = ReadDlc(words[at++], number);
            // ReadDlc lets through at most 8, which bounds the writes to frame.data.
            for (std::size_t i = 0; i < frame.dlc; ++i, ++at) {
                const auto byte = at < words.size()
                                      ? ParseNumber(words[at], radix_, radix_ == 16 ? 2 : 3)
                                      : std::optional<std::uint64_t>();
                // The range matters for decimal files, where three digits can say 300. A line that
                // ends too early gives an empty byte and fails here as well.
                if (!byte || *byte > 0xFF) {
                    Fail(number,
                         "DLC " + std::to_string(frame.dlc) + " but " +
                             (at < words.size() ? "a bad data byte " + Quoted(words[at])
                                                : "only " + std::to_string(i) + " data bytes"));
                }
                frame.data[i] = static_cast<std::uint8_t>(*byte);
            }
        } else {
            Fail(number, "expected 'd' (data) or 'r' (remote) after the direction, not " +
                             Quoted(words[4]));
        }
        // Vector's measurements of the frame on the wire: "Length = 228000 BitCount = 118
        // ID = 291x". Nothing else may follow.
        while (at < words.size()) {
            // A group is three words: a name made of letters, a lone "=" and a value, which is not
            // looked at. Data bytes beyond the DLC fail here, since no "=" follows them.
            if (at + 2 >= words.size() || words[at + 1] != "=" ||
                words[at].find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") !=
                    std::string_view::npos) {
                Fail(number, "unexpected " + Quoted(words[at]) + " after the frame's data");
            }
            at += 3;
        }
    }

    std::uint8_t ReadDlc(std::string_view text, std::size_t number) const {
        // Read in the base of the file, so "10" is 16 in a hex file and 10 in a decimal one; both
        // are refused below.
        const auto dlc = ParseNumber(text, radix_, 2);
        if (!dlc) {
            Fail(number, "bad DLC " + Quoted(text));
        }
        if (*dlc > 8) {
            Fail(number, "DLC " + std::string(text) + " is above 8: classic CAN frames only");
        }
        return static_cast<std::uint8_t>(*dlc);
    }

    LineSource lines_;
    // Hex and absolute times hold for a file without a base line.
    int radix_ = 16;
    bool relative_ = false;
    // Offset of the last event from the start, in microseconds, to which a relative time is added.
    std::int64_t previous_ = 0;
    // The date the times count from, empty until a date line or a dated trigger block is read.
    // Frame times use it only when info_.absolute is set.
    std::optional<std::int64_t> base_;
    // Set once a trigger block has given its date, so that later blocks leave base_ alone.
    bool blockDate_ = false;
    bool settled_ = false;
};

// Writes the header late, with the first frame, because the start may have to come from that
// frame's time. What the format cannot hold is counted in report_ and does not stop the writing.
// Callers must end with Finish, which writes the closing line and also the header when there was
// no frame.
class AscWriter final : public Writer {
  public:
    AscWriter(std::ostream& out, const WriterOptions& options) : out_(out), options_(options) {}

    void Write(const Frame& frame) override {
        // Comes before the header, so that a frame refused here leaves the output untouched.
        CheckFrame(frame);
        if (!headerWritten_) {
            WriteHeader(options_.start ? *options_.start : frame.timeMicros);
        }
        const std::uint32_t channel = channels_.NumberOf(frame.channel, report_);
        // The line is put together in full before it is written, so a time refused by TimeText
        // leaves no half line behind.
        std::string line = TimeText(frame.timeMicros) + " " + std::to_string(channel) + "  ";
        if (frame.error) {
            line += "ErrorFrame";
            // The line says just "ErrorFrame", and AscReader gives it back with kBusErrorClass as
            // its identifier. Another identifier or a DLC is therefore lost and counted.
            if (frame.id != kBusErrorClass || frame.dlc != 0) {
                ++report_.errorDetailsLost;
            }
        } else {
            std::string id = HexText(frame.id, 1) + (frame.extended ? "x" : "");
            // Pads the identifier to 15 columns so that the directions line up; taking the larger
            // size means it is never cut.
            id.resize(std::max<std::size_t>(id.size(), 15), ' ');
            // The format wants Rx or Tx, so an unknown direction is written as Rx and counted as
            // lost.
            if (frame.direction == Direction::kUnknown) {
                ++report_.directionLost;
            }
            line += id + " " + (frame.direction == Direction::kTx ? "Tx" : "Rx") + "   ";
            line += std::string(frame.remote ? "r " : "d ") + std::to_string(frame.dlc);
            // A remote frame carries a DLC but no data, so its line ends after the number.
            for (std::size_t i = 0; !frame.remote && i < frame.dlc; ++i) {
                line += " " + HexText(frame.data[i], 2);
            }
        }
        out_ << line << '\n';
        ++report_.frames;
    }

    void Finish() override {
        // A second call must not write the closing line again.
        if (finished_) {
            return;
        }
        finished_ = true;
        if (!headerWritten_) {
            // Without frames there is no time to take the start from, so it is 0 unless the
            // options give one.
            WriteHeader(options_.start.value_or(0));
        }
        out_ << "End TriggerBlock\n";
        out_.flush();
    }

  private:
    void WriteHeader(std::int64_t start) {
        std::string date;
        // The rounding below goes down for times before the epoch too: 1234567 becomes 1234000,
        // and -1 becomes -1000, where plain division would give 0. The first frame then stands 567
        // microseconds after the start instead of losing them.
        if (options_.absolute) {
            // The date holds milliseconds: the times count from what it says.
            const std::int64_t whole = start - ((start % 1000) + 1000) % 1000;
            date = FormatAscDate(whole);  // a start it cannot hold is refused here
            start_ = whole;
        }
        // Set after FormatAscDate, so that a refused start leaves the header unwritten and the
        // output empty.
        headerWritten_ = true;
        if (!date.empty()) {
            out_ << "date " << date << '\n';
        }
        // "absolute" here means that times count from the start and not from the event before. It
        // is written with or without a date, unlike options_.absolute, which decides whether there
        // is one.
        out_ << "base hex  timestamps absolute\n"
             << "no internal events logged\n"
             << "Begin Triggerblock" << (date.empty() ? "" : " " + date) << '\n'
             << TimeText(options_.absolute ? start_ : 0) << " Start of measurement\n";
    }

    // "   0.001234": seconds from the start, right-aligned as Vector writes them.
    std::string TimeText(std::int64_t time) {
        const std::int64_t offset = OffsetFromStart(time, options_.absolute, start_, report_);
        // The same limit as in AscReader, which refuses longer times.
        if (offset >= kLongestTime) {
            throw std::invalid_argument("a time more than 12 digits of seconds after the start");
        }
        std::string text = FormatFixed(offset, 6, 6);
        // 1234 microseconds give "0.001234", padded with three blanks to 11 characters. From 10000
        // seconds on the text is wider and is written as it is.
        if (text.size() < 11) {
            text.insert(0, 11 - text.size(), ' ');
        }
        return text;
    }

    std::ostream& out_;
    WriterOptions options_;
    bool headerWritten_ = false;
    bool finished_ = false;
    // The start in whole milliseconds, as the date line states it. It stays 0 when the times are
    // not absolute.
    std::int64_t start_ = 0;
    NumberedChannels channels_;
};

}  // namespace

// The reader keeps a reference to the stream, which must outlive it.
std::unique_ptr<Reader> MakeAscReader(std::istream& in) {
    return std::make_unique<AscReader>(in);
}

// The options are copied, but the stream is kept by reference and must outlive the writer.
std::unique_ptr<Writer> MakeAscWriter(std::ostream& out, const WriterOptions& options) {
    return std::make_unique<AscWriter>(out, options);
}

}  // namespace tavikcan::trace::detail
