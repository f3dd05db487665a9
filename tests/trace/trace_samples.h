// Frames that cover what the trace formats hold (11- and 29-bit identifiers, remote
// frames with and without a length, every length 0..8, both directions and none, error
// frames, two interfaces, microsecond times), and what each format keeps of them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tavikcan/trace/reader.h"
#include "tavikcan/trace/writer.h"

namespace tavikcan::trace::test {

inline constexpr Format kFormats[] = {Format::kCandumpLog, Format::kVectorAsc, Format::kPeakTrc};

inline Frame MakeFrame(std::int64_t time, std::string channel, std::uint32_t id,
                       std::vector<std::uint8_t> data, Direction direction = Direction::kRx) {
    Frame frame;
    frame.timeMicros = time;
    frame.channel = std::move(channel);
    frame.id = id;
    frame.extended = id > 0x7FF;
    frame.dlc = static_cast<std::uint8_t>(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        frame.data[i] = data[i];
    }
    frame.direction = direction;
    return frame;
}

inline Frame Remote(Frame frame, std::uint8_t dlc) {
    frame.remote = true;
    frame.dlc = dlc;
    frame.data = {};
    return frame;
}

inline Frame Extended(Frame frame) {
    frame.extended = true;
    return frame;
}

inline Frame ErrorFrame(std::int64_t time, std::string channel) {
    Frame frame;
    frame.timeMicros = time;
    frame.channel = std::move(channel);
    frame.error = true;
    frame.id = kBusErrorClass;
    return frame;
}

// Absolute times (since the epoch), in order.
inline std::vector<Frame> SampleFrames() {
    constexpr std::int64_t t0 = 1700000000123456;
    std::vector<Frame> frames;
    std::vector<std::uint8_t> data;
    for (std::uint8_t length = 0; length <= 8; ++length) {
        frames.push_back(MakeFrame(t0 + length * 1000, "can0", 0x180u + length, data,
                                   length % 2 ? Direction::kTx : Direction::kRx));
        data.push_back(static_cast<std::uint8_t>(0xF0 + length));
    }
    frames.push_back(MakeFrame(t0 + 9001, "can1", 0x7FF, {0x00, 0xFF}, Direction::kTx));
    frames.push_back(MakeFrame(t0 + 10002, "can0", 0x1FFFFFFF, {1, 2, 3, 4, 5, 6, 7, 8}));
    frames.push_back(Extended(MakeFrame(t0 + 10003, "can0", 0x123, {0xAB})));
    frames.push_back(Remote(MakeFrame(t0 + 250000, "can0", 0x705, {}), 0));
    frames.push_back(Remote(MakeFrame(t0 + 250001, "can1", 0x605, {}, Direction::kTx), 4));
    frames.push_back(Remote(Extended(MakeFrame(t0 + 250002, "can0", 0x18FF0001, {})), 8));
    frames.push_back(MakeFrame(t0 + 3600000000, "can0", 0x000, {0x01, 0x00}, Direction::kUnknown));
    frames.push_back(ErrorFrame(t0 + 3600000001, "can0"));
    return frames;
}

// What a file of `format` keeps of `frame`, written and read back by our own writer and
// reader.
inline Frame KeptBy(Format format, Frame frame) {
    if (format == Format::kCandumpLog) {
        // Channel numbers (of ASC or TRC) become interface names, as asc2log names them.
        if (frame.channel == "1" || frame.channel == "2") {
            frame.channel = frame.channel == "1" ? "can0" : "can1";
        }
        return frame;
    }
    // Numbered channels, no unknown direction for a frame (written as Rx); an error frame
    // may have none (TRC), or has none at all (ASC).
    frame.channel = frame.channel == "can1" || frame.channel == "2" ? "2" : "1";
    if (frame.direction == Direction::kUnknown && !frame.error) {
        frame.direction = Direction::kRx;
    }
    if (frame.error && format == Format::kVectorAsc) {
        frame.direction = Direction::kUnknown;
    }
    return frame;
}

inline std::string WriteText(Format format, const std::vector<Frame>& frames,
                             WriterOptions options = {}, WriteReport* report = nullptr) {
    std::ostringstream out;
    auto writer = MakeWriter(format, out, options);
    for (const Frame& frame : frames) {
        writer->Write(frame);
    }
    writer->Finish();
    if (report != nullptr) {
        *report = writer->Report();
    }
    return out.str();
}

inline Trace ReadText(Format format, const std::string& text) {
    std::istringstream in(text);
    return ReadAll(format, in);
}

// "can0 0x185 [2] 01 02 Rx at 1700000000123456" for messages.
inline std::string Describe(const Frame& frame) {
    std::ostringstream text;
    text << frame.channel << " 0x" << std::hex << frame.id << std::dec
         << (frame.extended ? "x" : "") << (frame.remote ? " remote" : "")
         << (frame.error ? " error" : "") << " [" << int(frame.dlc) << "]";
    for (std::size_t i = 0; i < frame.dlc && !frame.remote; ++i) {
        text << " " << std::hex << int(frame.data[i]) << std::dec;
    }
    text << (frame.direction == Direction::kRx   ? " Rx"
             : frame.direction == Direction::kTx ? " Tx"
                                                 : " -")
         << " at " << frame.timeMicros;
    return text.str();
}

}  // namespace tavikcan::trace::test
