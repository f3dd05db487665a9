/*
 * Turns the master library's views of bus, nodes, trace, PDOs and EDS objects into the JSON values
 * the web side hands out. Each builder copies from a const reference and keeps no state, so the
 * result stays valid once its source is gone. NodeJson nests the identity, boot and emergency
 * objects, while the others stand alone. An absent optional becomes null under a key that is still
 * present, so a client can tell "not known" from zero. Names and free texts pass through Utf8Text,
 * because JSON strings have to be UTF-8.
 */
#include "web/web_json.h"

#include "output.h"
#include "tavikcan/master/boot_error_letters.h"
#include "tavikcan/master/typed_value.h"

namespace tavikcan::tool::web {

namespace {

// Tests whether a value is present, not its size: a stored 0 gives 0, and only an empty optional
// gives null.
Json Optional(const std::optional<std::uint32_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

const char* ObjectTypeName(master::eds::ObjectType type) {
    using master::eds::ObjectType;
    switch (type) {
        case ObjectType::kNull:
            return "NULL";
        case ObjectType::kDomain:
            return "DOMAIN";
        case ObjectType::kDefType:
            return "DEFTYPE";
        case ObjectType::kDefStruct:
            return "DEFSTRUCT";
        case ObjectType::kVar:
            return "VAR";
        case ObjectType::kArray:
            return "ARRAY";
        case ObjectType::kRecord:
            return "RECORD";
    }
    // Reached only by a number outside the enumerators above. Without a default label, compilers
    // can still warn when a new enumerator lacks its case.
    return "VAR";
}

}  // namespace

std::string HexText(std::uint32_t value, int digits) {
    return "0x" + Hex(value, digits);
}

// The cast cuts off the fraction: 1.2349 s after the epoch gives 1234.
std::int64_t EpochMillis(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Json BusJson(const master::BusView& bus) {
    Json json;
    json["bitRate"] = bus.bitRate;
    json["load"] = bus.load ? Json(*bus.load) : Json(nullptr);
    json["framesPerSecond"] = bus.framesPerSecond;
    // Starts as an object so that a bus without service rates gives {} and not null. The service
    // name is the key, so a second rate of the same name would replace the first.
    Json services = Json::object();
    for (const master::ServiceRate& rate : bus.byService)
        services[master::ServiceName(rate.service)] = rate.framesPerSecond;
    json["byService"] = std::move(services);
    json["overruns"] = bus.overruns;
    json["busErrors"] = bus.busErrors;
    json["frames"] = bus.frames;
    return json;
}

Json IdentityJson(const master::NodeIdentity& identity) {
    Json json;
    json["deviceType"] = Optional(identity.deviceType);
    json["name"] = identity.name ? Json(Utf8Text(*identity.name)) : Json(nullptr);
    json["vendorId"] = Optional(identity.vendorId);
    json["productCode"] = Optional(identity.productCode);
    json["revision"] = Optional(identity.revision);
    json["serial"] = Optional(identity.serial);
    // Stays [] when no field failed to read. Otherwise it holds one field and reason pair per
    // failure, which explains a null above.
    Json unread = Json::array();
    for (const auto& [field, why] : identity.unread)
        unread.push_back({{"field", field}, {"reason", Utf8Text(why)}});
    json["unread"] = std::move(unread);
    return json;
}

Json BootJson(const master::SlaveBootReport& boot) {
    Json json;
    json["name"] = Utf8Text(boot.name);
    json["result"] = master::SlaveBootResultName(boot.result);
    // A letter of 0 means there is none: "letter" is then null, and "meaning" and "cause" are left
    // out altogether. A letter the table lacks keeps both keys, with empty texts.
    if (boot.letter != 0) {
        // Made a one-character string, since a bare char would go into the JSON as a number.
        json["letter"] = std::string(1, boot.letter);
        const master::BootErrorLetter* letter = master::FindBootErrorLetter(boot.letter);
        json["meaning"] = letter ? letter->meaning : "";
        json["cause"] = letter ? letter->cause : "";
    } else {
        json["letter"] = nullptr;
    }
    // The step counts only for a failed boot. For other results it is null, whatever the report's
    // field holds.
    json["failedStep"] = boot.result == master::SlaveBootResult::kFailed
                             ? Json(master::BootStepName(boot.failedStep))
                             : Json(nullptr);
    json["detail"] = Utf8Text(boot.detail);
    json["downloaded"] = boot.downloaded;
    json["entriesWritten"] = boot.entriesWritten;
    json["started"] = boot.started;
    json["durationMs"] = boot.duration.count();
    return json;
}

Json EmergencyJson(const master::EmergencyView& emergency) {
    Json json;
    json["errorCode"] = emergency.errorCode;
    json["errorRegister"] = emergency.errorRegister;
    json["text"] = Utf8Text(emergency.text);
    // Milliseconds of the system clock, unlike the trace and PDO times, which are passed on in
    // microseconds.
    json["time"] = EpochMillis(emergency.at);
    return json;
}

Json NodeJson(const master::NodeView& node) {
    Json json;
    json["node"] = node.node;
    json["name"] = Utf8Text(node.name);
    json["state"] = node.state;
    json["stateName"] = node.stateName;
    json["heartbeatAgeMs"] = node.heartbeatAgeMs ? Json(*node.heartbeatAgeMs) : Json(nullptr);
    json["heartbeatLimitMs"] = node.heartbeatLimitMs;
    json["heartbeat"] = master::HeartbeatStatusName(node.heartbeat);
    json["identity"] = node.identity ? IdentityJson(*node.identity) : Json(nullptr);
    json["boot"] = node.boot ? BootJson(*node.boot) : Json(nullptr);
    json["lastEmergency"] = node.lastEmergency ? EmergencyJson(*node.lastEmergency) : Json(nullptr);
    json["emergencyCount"] = node.emergencyCount;
    json["described"] = node.described;
    return json;
}

Json TraceJson(const master::TraceLine& line) {
    Json json;
    json["seq"] = line.seq;
    json["time"] = line.frame.timeMicros;
    // An extended identifier has 29 bits and needs 8 hex digits, a standard one has 11 bits and
    // needs 3, such as 0x181. A bus error has no identifier, so it gives null.
    json["id"] =
        line.busError ? Json(nullptr) : Json(HexText(line.frame.id, line.frame.extended ? 8 : 3));
    json["node"] = line.node ? Json(*line.node) : Json(nullptr);
    json["service"] = line.busError ? "error" : master::ServiceName(line.service);
    json["text"] = Utf8Text(line.text);
    // A remote frame carries a length but no data, so it shows no bytes. The DLC is capped because
    // a classic frame may code 9 to 15 and still hold only 8 bytes: a DLC of 12 shows 8.
    json["data"] = line.busError
                       ? ""
                       : HexBytes(std::span<const std::uint8_t>(
                             line.frame.data.data(),
                             line.frame.remote ? 0 : std::min<std::size_t>(line.frame.dlc, 8)));
    json["sent"] = line.frame.sent;
    return json;
}

Json PdoValueJson(const master::PdoValue& value) {
    Json json;
    json["node"] = value.node;
    json["pdo"] = value.pdo;
    json["name"] = Utf8Text(value.name);
    // Index and subindex are plain numbers here and in the layouts, whereas ObjectsJson writes the
    // index as hex text.
    json["index"] = value.index;
    json["sub"] = value.subindex;
    json["value"] = value.value ? Json(*value.value) : Json(nullptr);
    json["text"] = Utf8Text(value.text);
    json["time"] = value.timeMicros;
    return json;
}

Json PdoLayoutJson(const master::PdoLayout& layout) {
    Json json;
    json["node"] = layout.node;
    // Direction and number form one label: transmit with number 2 gives "TPDO2".
    json["pdo"] = std::string(layout.transmit ? "TPDO" : "RPDO") + std::to_string(layout.number);
    json["cobId"] = layout.cobId;
    Json entries = Json::array();
    for (const master::PdoValueLayout& value : layout.values) {
        entries.push_back({{"name", Utf8Text(value.name)},
                           {"index", value.index},
                           {"sub", value.subindex},
                           {"bits", value.bits}});
    }
    json["entries"] = std::move(entries);
    return json;
}

// Lists the data objects of an EDS with their subentries, in the order the file's containers yield
// them.
Json ObjectsJson(const master::eds::EdsFile& file) {
    Json objects = Json::array();
    for (const auto& [index, object] : file.objects) {
        if (object.object_type == master::eds::ObjectType::kNull ||
            object.object_type == master::eds::ObjectType::kDefType ||
            object.object_type == master::eds::ObjectType::kDefStruct)
            continue;  // types, not data
        Json json;
        json["index"] = HexText(index, 4);
        json["name"] = Utf8Text(object.parameter_name);
        json["objectType"] = ObjectTypeName(object.object_type);
        Json subs = Json::array();
        for (const auto& [subindex, sub] : object.subs) {
            Json entry;
            entry["sub"] = subindex;
            entry["name"] = Utf8Text(sub.parameter_name);
            const master::ValueType type = master::ValueTypeFromDataType(sub.data_type);
            // A data type without a value type of its own is offered as "hex". The raw code stays
            // readable in "dataType".
            entry["type"] = type == master::ValueType::Auto ? "hex" : master::ValueTypeName(type);
            entry["dataType"] = HexText(sub.data_type, 4);
            entry["access"] = master::eds::AccessTypeName(sub.access);
            entry["pdoMapping"] = sub.pdo_mapping;
            // The default is passed on as the text written in the EDS, not as a parsed number.
            entry["default"] =
                sub.default_value ? Json(Utf8Text(sub.default_value->text)) : Json(nullptr);
            subs.push_back(std::move(entry));
        }
        json["subs"] = std::move(subs);
        objects.push_back(std::move(json));
    }
    return objects;
}

}  // namespace tavikcan::tool::web
