// The tool's --json output, on nlohmann::json. Objects keep the order their keys were
// set in. Every document printed is valid UTF-8: text from devices (names, `str`
// values) may hold any bytes and is made valid with Utf8Text first; anything else
// that slips through is replaced when printed, never printed raw.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "tavikcan/master/typed_value.h"

namespace tavikcan::tool {

using Json = nlohmann::ordered_json;

// `bytes` as UTF-8 text: valid sequences kept, every byte that is not part of one
// replaced with U+FFFD.
std::string Utf8Text(std::string_view bytes);

// A decoded value for --json: a str value as UTF-8 text (invalid bytes as U+FFFD), a
// float that JSON cannot hold (inf, NaN) as its text ("inf", "-inf", "nan").
Json DecodedJson(const Tavik::Metrology::Can::TavikCan::Master::DecodedValue& decoded);

// `document` on one line of stdout.
void PrintJson(const Json& document);
// `document` as one line, without the line break.
std::string JsonLine(const Json& document);

}  // namespace tavikcan::tool
