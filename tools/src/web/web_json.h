// The JSON of the web API (docs/web-api.md) for what NetworkView shows: plain functions
// from the view's data to JSON, safe from any thread.
#pragma once

#include <optional>

#include "json_output.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/network_view_data.h"

namespace tavikcan::tool::web {

namespace master = Tavik::Metrology::Can::TavikCan::Master;

// Milliseconds since the epoch, as every time of the API but the capture times
// (microseconds, as the frames carry them).
std::int64_t EpochMillis(std::chrono::system_clock::time_point time);

Json BusJson(const master::BusView& bus);
Json NodeJson(const master::NodeView& node);
Json EmergencyJson(const master::EmergencyView& emergency);
Json IdentityJson(const master::NodeIdentity& identity);
Json BootJson(const master::SlaveBootReport& boot);
// A trace line of the stream: {seq, time, id, node, service, text}.
Json TraceJson(const master::TraceLine& line);
// A PDO value of the stream: {node, pdo, name, value, text, time}.
Json PdoValueJson(const master::PdoValue& value);
Json PdoLayoutJson(const master::PdoLayout& layout);
// The objects of an EDS as a tree: [{index, name, objectType, subs: [...]}].
Json ObjectsJson(const master::eds::EdsFile& file);

// "0x1017" style text of a number with `digits` hexadecimal digits.
std::string HexText(std::uint32_t value, int digits);

}  // namespace tavikcan::tool::web
