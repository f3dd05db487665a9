// PEAK TRC files of version 2.1 (PCAN-View, python-can's TRCWriter):
//   ;$FILEVERSION=2.1
//   ;$STARTTIME=45306.430844907407
//   ;$COLUMNS=N,O,T,B,I,d,R,L,D
//         1         9.170 DT  1     0300 Rx -  8    00 11 22 33 44 55 66 77
//         2        10.000 RR  1 18FF0001 Tx -  4
#include <stdexcept>

#include "readers.h"
#include "tavikcan/trace/channel_numbering.h"
#include "text.h"
#include "trc_start_time.h"
#include "writers.h"

namespace tavikcan::trace::detail {

namespace {

[[noreturn]] void Fail(std::size_t line, const std::string& reason) {
    throw ParseError(line, reason);
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// The columns of $COLUMNS, by their letters: N number, O offset (ms), T type, B bus, I
// identifier, d direction, R reserved, L DLC, l data length, D data (the rest of the line).
constexpr std::string_view kColumnLetters = "NOTBIdRLlD";

// Reads header and frames in one pass. Header lines fill version_, columns_ and start_ until the
// first frame line or the end of the input settles them; from then on they stay fixed, because the
// frames already handed out were read by them.
class TrcReader final : public Reader {
  public:
    explicit TrcReader(std::istream& in) : lines_(in) {
        // PEAK's own order, for a file that names none.
        SetColumns("N,O,T,B,I,d,R,L,D", 0);
    }

    bool Next(Frame& frame) override {
        while (auto text = lines_.Next()) {
            const std::string_view line = Trim(*text);
            const std::size_t number = lines_.Number();
            if (line.empty()) {
                continue;
            }
            if (line.front() == ';') {
                ReadHeaderLine(line, number);
                continue;
            }
            // Tested at the first line that is no header, so the version may stand anywhere among
            // the header lines.
            if (!version_) {
                Fail(number, "a frame before ;$FILEVERSION=2.1: not a PEAK TRC 2.1 file");
            }
            // Before the line is read, so that the info is complete when the first frame is
            // returned. An event that is skipped settles the header as well.
            Settle();
            if (ReadFrameLine(line, number, frame)) {
                return true;
            }
        }
        // A file without frames still reports its start time.
        Settle();
        return false;
    }

  private:
    void ReadHeaderLine(std::string_view line, std::size_t number) {
        if (line.substr(0, 2) != ";$") {
            return;  // a comment
        }
        const std::size_t equals = line.find('=');
        // The key runs from after ";$" to the equals sign: in ";$STARTTIME=1" that sign is at 11,
        // leaving 9 characters. Without one, the rest of the line is the key and the value is
        // empty.
        const std::string_view key = Trim(
            line.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : Trim(line.substr(equals + 1));
        const bool known = key == "FILEVERSION" || key == "STARTTIME" || key == "COLUMNS";
        if (!known) {
            return;  // another tool's key: a comment to us
        }
        if (settled_) {
            Fail(number, "the header line ;$" + std::string(key) + " after the first frame");
        }
        if (key == "FILEVERSION") {
            if (value != "2.1") {
                Fail(number, "file version " + Quoted(value) + ": only PEAK TRC 2.1 is read");
            }
            version_ = true;
        } else if (key == "STARTTIME") {
            start_ = ParseTrcStartTime(value);
            if (!start_) {
                Fail(number, "bad start time " + Quoted(value) + " (days since 1899-12-30)");
            }
        } else {
            SetColumns(value, number);
        }
    }

    void SetColumns(std::string_view value, std::size_t number) {
        std::string letters;
        std::size_t at = 0;
        // The <= lets an empty value or a trailing comma produce one more, empty letter, which is
        // then refused.
        while (at <= value.size()) {
            const std::size_t comma = std::min(value.find(',', at), value.size());
            const std::string_view letter = Trim(value.substr(at, comma - at));
            if (letter.size() != 1 || kColumnLetters.find(letter[0]) == std::string_view::npos ||
                letters.find(letter[0]) != std::string::npos) {
                Fail(number, "bad columns " + Quoted(value) +
                                 " (each of N,O,T,B,I,d,R,L,l,D at most once)");
            }
            letters += letter[0];
            at = comma + 1;
        }
        // ReadFrameLine dereferences these columns without a test, so they must be there; the
        // others may be absent.
        for (char needed : std::string_view("OTILD")) {
            if (letters.find(needed) == std::string::npos) {
                Fail(number, std::string("the columns lack ") + needed);
            }
        }
        // The data takes a varying number of words, so a column after it would have no fixed
        // index.
        if (letters.back() != 'D') {
            Fail(number, "the data column D must come last");
        }
        columns_ = letters;
    }

    // The first call fixes the info and later ones do nothing.
    void Settle() {
        if (!settled_) {
            settled_ = true;
            info_.absolute = start_.has_value();
            info_.start = start_;
        }
    }

    // The frame of a line into `frame` (true), or an event counted as skipped (false).
    bool ReadFrameLine(std::string_view line, std::size_t number, Frame& frame) {
        const auto words = Tokens(line);
        const std::size_t fixed = columns_.size() - 1;  // the columns before D
        // The word under a letter, or none when the file has no such column. A column the file
        // does declare but the line does not reach is an error.
        auto column = [&](char letter) -> std::optional<std::string_view> {
            const std::size_t at = columns_.find(letter);
            if (at == std::string::npos) {
                return std::nullopt;
            }
            if (at >= words.size()) {
                Fail(number, std::string("the line ends before its column ") + letter);
            }
            return words[at];
        };
        const std::string_view type = *column('T');
        // Events leave before the other columns are looked at, so their words need not make sense
        // as a frame.
        if (type == "ST" || type == "EC" || type == "EV") {
            info_.CountSkipped(type == "ST"   ? "status changes"
                               : type == "EC" ? "error counter changes"
                                              : "events",
                               number);
            return false;
        }
        if (type == "FD" || type == "FB" || type == "FE" || type == "BI") {
            Fail(number, "a CAN FD frame (" + std::string(type) + "): classic CAN frames only");
        }
        if (type != "DT" && type != "RR" && type != "ER") {
            Fail(number, "unknown type " + Quoted(type) + " (DT, RR, ER, ST, EC, EV)");
        }
        frame = Frame{};
        frame.line = number;
        // Milliseconds with three decimals come out as whole microseconds: 9.170 gives 9170.
        const auto offset = ParseFixed(*column('O'), 3, 12);
        if (!offset) {
            Fail(number, "bad time offset " + Quoted(*column('O')) + " (milliseconds)");
        }
        // With a start time the frame's time counts from the epoch, without one from the start of
        // the trace.
        frame.timeMicros = start_ ? *start_ + *offset : *offset;
        frame.channel = "1";
        if (auto bus = column('B')) {
            // Going through the number gives one spelling per bus, so 01 and 1 are the same
            // channel.
            const std::uint32_t busNumber = ChannelNumberText(std::string(*bus));
            if (busNumber == 0) {
                Fail(number, "bad bus " + Quoted(*bus) + " (a number from 1)");
            }
            frame.channel = std::to_string(busNumber);
        }
        // A file without the direction column holds what its recorder received.
        frame.direction = Direction::kRx;
        if (auto direction = column('d')) {
            // Stays unknown only for an error frame marked "-"; for other types that mark is
            // refused.
            frame.direction = Direction::kUnknown;
            if (*direction == "Rx") {
                frame.direction = Direction::kRx;
            } else if (*direction == "Tx") {
                frame.direction = Direction::kTx;
            } else if (type != "ER" || *direction != "-") {
                Fail(number, "bad direction " + Quoted(*direction) + " (Rx or Tx)");
            }
        }
        // The message number is only checked for form; its value is not used.
        if (auto count = column('N'); count && !ParseNumber(*count, 10, 16)) {
            Fail(number, "bad message number " + Quoted(*count));
        }
        const auto dlc = ParseNumber(*column('L'), 10, 2);
        if (!dlc) {
            Fail(number, "bad DLC " + Quoted(*column('L')));
        }
        if (*dlc > 8) {
            Fail(number, "DLC " + std::to_string(*dlc) + " is above 8: classic CAN frames only");
        }
        // Only data frames must agree, since a remote request has a DLC but no data. A length that
        // is no number compares unequal to the DLC and is refused here too.
        if (auto length = column('l');
            length && ParseNumber(*length, 10, 2) != dlc && type == "DT") {
            Fail(number, "data length " + Quoted(*length) + " differs from the DLC");
        }
        // The test prevents the unsigned subtraction from wrapping. With the default columns 8
        // words come before the data, so a line of 16 words has 8 bytes.
        const std::size_t bytes = words.size() > fixed ? words.size() - fixed : 0;
        if (type == "ER") {
            // PEAK's error details (type, position, counters) are kept by no other format.
            frame.error = true;
            frame.id = kBusErrorClass;
            if (bytes != *dlc) {
                Fail(number, "length " + std::to_string(*dlc) + " but " + std::to_string(bytes) +
                                 " data bytes");
            }
            // Without a target the bytes are checked for form and dropped.
            ReadBytes(words, fixed, bytes, number, nullptr);
            return true;
        }
        const std::string_view id = *column('I');
        const auto value = ParseNumber(id, 16, 8);
        // The number of digits decides: 0300 is an 11-bit identifier, 18FF0001 a 29-bit one.
        frame.extended = id.size() > 4;
        if (!value || *value > (frame.extended ? 0x1FFFFFFFu : 0x7FFu)) {
            Fail(number, "bad identifier " + Quoted(id) +
                             " (hex: up to 4 digits for 11 bits, 8 for 29 bits)");
        }
        frame.id = static_cast<std::uint32_t>(*value);
        frame.dlc = static_cast<std::uint8_t>(*dlc);
        if (type == "RR") {
            frame.remote = true;
            if (bytes != 0) {
                Fail(number, "a remote request with data");
            }
            return true;
        }
        // Also bounds the write below: the DLC was held to 8 above, so no more than 8 bytes are
        // stored.
        if (bytes != frame.dlc) {
            Fail(number, "DLC " + std::to_string(frame.dlc) + " but " + std::to_string(bytes) +
                             " data bytes");
        }
        ReadBytes(words, fixed, bytes, number, frame.data.data());
        return true;
    }

    // The caller must make sure that `from` + `count` stays within the words. The size test
    // refuses a byte of one digit.
    static void ReadBytes(const std::vector<std::string_view>& words, std::size_t from,
                          std::size_t count, std::size_t number, std::uint8_t* into) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = ParseNumber(words[from + i], 16, 2);
            if (!byte || words[from + i].size() != 2) {
                Fail(number, "bad data byte " + Quoted(words[from + i]));
            }
            if (into != nullptr) {
                into[i] = static_cast<std::uint8_t>(*byte);
            }
        }
    }

    LineSource lines_;
    std::string columns_;
    bool version_ = false;
    // Microseconds since the epoch; empty when the header gives no start time.
    std::optional<std::int64_t> start_;
    bool settled_ = false;
};

// Writes the header late, with the first frame, because that frame's time becomes the start when
// the options give none. Finish writes it for a trace without frames, so it must be called at the
// end. The stream is held by reference and must outlive the writer.
class TrcWriter final : public Writer {
  public:
    TrcWriter(std::ostream& out, const WriterOptions& options) : out_(out), options_(options) {}

    void Write(const Frame& frame) override {
        CheckFrame(frame);
        // After CheckFrame, so that a first frame it refuses neither writes a header nor sets the
        // start.
        if (!headerWritten_) {
            WriteHeader(options_.start ? *options_.start : frame.timeMicros);
        }
        const std::uint32_t bus = channels_.NumberOf(frame.channel, report_);
        const std::int64_t offset =
            OffsetFromStart(frame.timeMicros, options_.absolute, start_, report_);
        // 12 digits of milliseconds, as the reader takes them.
        if (offset >= 1000000000000LL * 1000) {
            throw std::invalid_argument(
                "a time more than 12 digits of milliseconds after the start");
        }
        // An error frame has no identifier column to fill; TrcReader does not look at it for type
        // ER.
        std::string id = frame.error ? "-" : HexText(frame.id, frame.extended ? 8 : 4);
        const char* type = frame.error ? "ER" : frame.remote ? "RR" : "DT";
        // An error frame may be of no direction ("-"); a frame is Rx or Tx.
        const char* direction = frame.direction == Direction::kTx   ? "Tx"
                                : frame.direction == Direction::kRx ? "Rx"
                                : frame.error                       ? " -"
                                                                    : "Rx";
        // A data or remote frame of unknown direction is written as Rx, and the guess is counted.
        if (frame.direction == Direction::kUnknown && !frame.error) {
            ++report_.directionLost;
        }
        // Message numbers start at 1. Counting only after the checks above means a refused frame
        // uses up no number.
        std::string number = std::to_string(++report_.frames);
        std::string time = FormatFixed(offset, 3, 3);
        std::string busText = std::to_string(bus);
        std::string line;
        line.reserve(80);
        // The widths line the columns up under the ruler of the header.
        Pad(line, number, 7);
        line += ' ';
        Pad(line, time, 13);
        line += std::string(" ") + type + " ";
        Pad(line, busText, 2);
        line += ' ';
        Pad(line, id, 8);
        line += std::string(" ") + direction + " -  ";
        // An error frame goes out with length 0 and no bytes; what is dropped by this is counted
        // below.
        const std::uint8_t dlc = frame.error ? 0 : frame.dlc;
        std::string length = std::to_string(dlc);
        length.resize(4, ' ');
        line += length;
        if (frame.error && (frame.id != kBusErrorClass || frame.dlc != 0)) {
            ++report_.errorDetailsLost;
        }
        // A remote frame keeps its length but gets no bytes, as ReadFrameLine demands.
        for (std::size_t i = 0; !frame.remote && !frame.error && i < dlc; ++i) {
            line += " " + HexText(frame.data[i], 2);
        }
        // Removes the padding behind the length when no data follows it.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out_ << line << "\r\n";
    }

    void Finish() override {
        // A repeated call does nothing.
        if (finished_) {
            return;
        }
        finished_ = true;
        if (!headerWritten_) {
            WriteHeader(options_.start.value_or(0));
        }
        out_.flush();
    }

  private:
    // Aligns to the right. A text wider than its column is kept whole and pushes the rest of the
    // line along.
    static void Pad(std::string& line, const std::string& text, std::size_t width) {
        if (text.size() < width) {
            line.append(width - text.size(), ' ');
        }
        line += text;
    }

    void WriteHeader(std::int64_t start) {
        // A start it cannot hold is refused before anything is written.
        const std::string startTime = options_.absolute ? FormatTrcStartTime(start) : "";
        headerWritten_ = true;
        // Offsets in Write count from this value, and the start comment below reads it, so it is
        // set first.
        start_ = start;
        out_ << ";$FILEVERSION=2.1\r\n";
        // Relative times get no start line, and TrcReader then reports them as relative again.
        if (options_.absolute) {
            out_ << ";$STARTTIME=" << startTime << "\r\n";
        }
        out_ << ";$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
             << ";\r\n";
        if (options_.absolute) {
            out_ << ";   Start time: " << FormatTrcStartComment(start_) << "\r\n";
        }
        out_ << ";   Generated by tavikcan\r\n"
             << ";-------------------------------------------------------------------------------"
                "\r\n"
             << ";   Message   Time    Type    ID     Rx/Tx\r\n"
             << ";   Number    Offset  |  Bus  [hex]  |  Reserved\r\n"
             << ";   |         [ms]    |  |    |      |  |  Data Length Code\r\n"
             << ";   |         |       |  |    |      |  |  |    Data [hex] ...\r\n"
             << ";   |         |       |  |    |      |  |  |    |\r\n"
             << ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --\r\n";
    }

    std::ostream& out_;
    WriterOptions options_;
    bool headerWritten_ = false;
    bool finished_ = false;
    // Holds the start only once headerWritten_ is set.
    std::int64_t start_ = 0;
    NumberedChannels channels_;
};

}  // namespace

std::unique_ptr<Reader> MakeTrcReader(std::istream& in) {
    return std::make_unique<TrcReader>(in);
}

std::unique_ptr<Writer> MakeTrcWriter(std::ostream& out, const WriterOptions& options) {
    return std::make_unique<TrcWriter>(out, options);
}

}  // namespace tavikcan::trace::detail
