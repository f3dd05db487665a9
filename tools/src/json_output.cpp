#include "json_output.h"

#include <cmath>
#include <type_traits>
#include <variant>

#include <iostream>

namespace tavikcan::tool {

std::string JsonLine(const Json& document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Utf8Text(std::string_view bytes) {
    // The library's own replacement (as in JsonLine), read back: one rule for every
    // text of the output.
    return Json::parse(JsonLine(Json(std::string(bytes)))).get<std::string>();
}

Json DecodedJson(const Tavik::Metrology::Can::TavikCan::Master::DecodedValue& decoded) {
    return std::visit(
        [&](const auto& value) -> Json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return Json(Utf8Text(value));
            } else if constexpr (std::is_same_v<T, double>) {
                return std::isfinite(value) ? Json(value) : Json(decoded.text);
            } else {
                return Json(value);
            }
        },
        decoded.value);
}

void PrintJson(const Json& document) {
    std::cout << JsonLine(document) << std::endl;
}

}  // namespace tavikcan::tool
