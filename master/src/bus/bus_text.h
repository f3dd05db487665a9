// Small text and byte helpers the units of the bus decoder share: hexadecimal as the decoder
// writes it, little-endian numbers from frame bytes, and adding fields to a decoded frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tavikcan/master/bus_frame.h"

namespace Tavik::Metrology::Can::TavikCan::Master::bus_text {

// "0x1A", with at least `digits` digits (upper case).
std::string Hex(std::uint64_t value, int digits = 1);
// "01 AB 00"; "" for no bytes.
std::string HexBytes(std::span<const std::uint8_t> bytes);
// "1 byte", "7 bytes"
std::string ByteCount(std::size_t count);
// "0x1018:01"
std::string EntryText(std::uint16_t index, std::uint8_t subindex);
// Bytes as text that is always valid UTF-8: printable ASCII as it is, every other byte as
// \xNN (a backslash itself as \\).
std::string PrintableText(std::span<const std::uint8_t> bytes);

// Text of a device (an EDS name, a string value) as UTF-8: files and devices in the field
// often use ISO 8859-1, whose bytes are taken as such when the text is no valid UTF-8.
std::string Utf8Text(std::string text);
// `utf8` with control characters as \xNN, so that a device's text cannot steer a terminal.
std::string WithoutControls(std::string utf8);
// An EDS name as summaries and fields show it: UTF-8, without control characters.
inline std::string Utf8Name(std::string name) {
    return WithoutControls(Utf8Text(std::move(name)));
}

// The bytes of a data frame (none for a remote frame); a DLC above 8 counts as 8, as on
// classic CAN.
std::span<const std::uint8_t> Payload(const BusFrame& frame);
// The unsigned little-endian number of up to 8 bytes.
std::uint64_t LittleEndian(std::span<const std::uint8_t> bytes);

void AddUnsigned(DecodedFrame& frame, std::string key, std::uint64_t value);
void AddSigned(DecodedFrame& frame, std::string key, std::int64_t value);
void AddText(DecodedFrame& frame, std::string key, std::string value);
void AddFlag(DecodedFrame& frame, std::string key, bool value);
// What is wrong with the frame, in the one "problem" field (several joined by "; ").
void AddProblem(DecodedFrame& frame, const std::string& text);
// The problem, if any, at the end of the summary after "; ": done once, when the frame is
// decoded, so that the decoding may add problems and words in any order.
void AppendProblemToSummary(DecodedFrame& frame);

// "remote request on the <what> identifier": a remote frame where CANopen sends none.
DecodedFrame UnexpectedRemote(const BusFrame& frame, Service service, std::string_view what);

}  // namespace Tavik::Metrology::Can::TavikCan::Master::bus_text
