#include "json_output.h"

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

void PrintJson(const Json& document) {
    std::cout << JsonLine(document) << std::endl;
}

}  // namespace tavikcan::tool
