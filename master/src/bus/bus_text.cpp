/*
 * Builds the pieces of text and the fields from which decoded bus frames are put together. Payload
 * cuts the valid bytes out of a frame, LittleEndian and the hexadecimal writers turn them into
 * numbers and words, and the Add functions append the results to the frame's field list in call
 * order. Problems gather in a single field, which is copied to the summary in a separate last
 * step. The functions keep no state between calls.
 */
#include "bus/bus_text.h"

#include <algorithm>

#include "tavikcan/eds/unicode_string.h"
#include "tavikcan/master/eds_model.h"

namespace Tavik::Metrology::Can::TavikCan::Master::bus_text {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}

std::string Hex(std::uint64_t value, int digits) {
    // A 64-bit value has at most 16 hex digits; they come out lowest first and are copied
    // backwards below. Hex(0x1A, 4) collects A and 1, pads two zeros and gives "0x001A".
    char buffer[16];
    int length = 0;
    // Runs at least once, so that 0 still yields one digit.
    do {
        buffer[length++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string text = "0x";
    text.append(static_cast<std::size_t>(std::max(0, digits - length)), '0');
    while (length > 0) {
        text += buffer[--length];
    }
    return text;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::string ByteCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string EntryText(std::uint16_t index, std::uint8_t subindex) {
    std::string text = Hex(index, 4) + ":";
    text += kDigits[subindex >> 4];
    text += kDigits[subindex & 0xF];
    return text;
}

std::string PrintableText(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::uint8_t byte : bytes) {
        // The backslash is doubled so that a literal \x41 in the data cannot be mistaken for an
        // escaped byte.
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xF];
        }
    }
    return text;
}

std::string Utf8Text(std::string text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The conversion serves only as a validity test here; ASCII text skips it.
    if (ascii || eds::Utf8ToUtf16Le(text)) {
        return text;
    }
    return eds::Utf16LeToUtf8(eds::Latin1ToUtf16Le(text));
}

std::string WithoutControls(std::string utf8) {
    // Bytes of 0x80 and above do not count as controls, so multi-byte UTF-8 characters stay whole.
    const auto control = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    };
    if (std::none_of(utf8.begin(), utf8.end(), control)) {
        return utf8;
    }
    std::string text;
    for (char c : utf8) {
        if (control(c)) {
            const auto byte = static_cast<unsigned char>(c);
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xF];
        } else {
            text += c;
        }
    }
    return text;
}

std::span<const std::uint8_t> Payload(const BusFrame& frame) {
    if (frame.remote) {
        return {};
    }
    // The span points into `frame`, which must outlive it.
    return std::span<const std::uint8_t>(frame.data.data(),
                                         std::min<std::size_t>(frame.dlc, frame.data.size()));
}

std::uint64_t LittleEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    const std::size_t count = std::min<std::size_t>(bytes.size(), 8);
    // From the last byte down, so the first ends lowest: 10 23 gives 0x23, then 0x2310. No bytes
    // give 0.
    for (std::size_t i = count; i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

void AddUnsigned(DecodedFrame& frame, std::string key, std::uint64_t value) {
    frame.fields.push_back({std::move(key), value});
}

void AddSigned(DecodedFrame& frame, std::string key, std::int64_t value) {
    frame.fields.push_back({std::move(key), value});
}

void AddText(DecodedFrame& frame, std::string key, std::string value) {
    frame.fields.push_back({std::move(key), std::move(value)});
}

void AddFlag(DecodedFrame& frame, std::string key, bool value) {
    frame.fields.push_back({std::move(key), value});
}

void AddProblem(DecodedFrame& frame, const std::string& text) {
    for (DecodedField& field : frame.fields) {
        // The key "problem" is reserved for text: std::get throws if such a field holds another
        // type.
        if (field.key == "problem") {
            std::get<std::string>(field.value) += "; " + text;
            return;
        }
    }
    AddText(frame, "problem", text);
}

void AppendProblemToSummary(DecodedFrame& frame) {
    for (const DecodedField& field : frame.fields) {
        if (field.key == "problem") {
            frame.summary += "; " + std::get<std::string>(field.value);
            return;
        }
    }
}

// The node is not set here; DecodeEmcy adds it afterwards.
DecodedFrame UnexpectedRemote(const BusFrame& frame, Service service, std::string_view what) {
    DecodedFrame decoded;
    decoded.service = service;
    decoded.summary = "remote request on the " + std::string(what) + " identifier, DLC " +
                      std::to_string(frame.dlc);
    AddFlag(decoded, "remote", true);
    AddProblem(decoded, "CANopen sends no remote frames here");
    return decoded;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master::bus_text
