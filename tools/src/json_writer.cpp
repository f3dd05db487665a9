/*
 * Builds a JSON value step by step and writes it as compact text. Set and Push change the value in
 * place and return it, so calls can be chained. DumpTo walks the tree recursively and appends to a
 * single string, with JsonQuote escaping both keys and string values.
 */
#include "json_writer.h"

#include <cmath>
#include <cstdio>

namespace tavikcan::tool {

Json& Json::Set(std::string key, Json value) {
    // Any value that is not an object is dropped here, not only null.
    if (!std::holds_alternative<Object>(value_)) {
        value_ = Object{};
    }
    // Appended without a search, which keeps the order; setting a key twice writes it twice.
    std::get<Object>(value_).emplace_back(std::move(key), std::move(value));
    return *this;
}

Json& Json::Push(Json value) {
    if (!std::holds_alternative<Array>(value_)) {
        value_ = Array{};
    }
    std::get<Array>(value_).push_back(std::move(value));
    return *this;
}

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so UTF-8 bytes from 0x80 up do not turn negative and pass for control characters
    // below 0x20.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string Json::Dump() const {
    std::string out;
    DumpTo(out);
    return out;
}

void Json::DumpTo(std::string& out) const {
    if (std::holds_alternative<std::monostate>(value_)) {
        out += "null";
    } else if (auto* b = std::get_if<bool>(&value_)) {
        out += *b ? "true" : "false";
    } else if (auto* i = std::get_if<std::int64_t>(&value_)) {
        out += std::to_string(*i);
    } else if (auto* u = std::get_if<std::uint64_t>(&value_)) {
        out += std::to_string(*u);
    } else if (auto* d = std::get_if<double>(&value_)) {
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(*d)) {
            out += "null";
        } else {
            char buffer[32];
            // Nine significant digits: 1234567890.5 is written as 1.23456789e+09.
            std::snprintf(buffer, sizeof buffer, "%.9g", *d);
            out += buffer;
        }
    } else if (auto* s = std::get_if<std::string>(&value_)) {
        out += JsonQuote(*s);
    } else if (auto* a = std::get_if<Array>(&value_)) {
        out += '[';
        for (std::size_t k = 0; k < a->size(); ++k) {
            if (k != 0)
                out += ',';
            (*a)[k].DumpTo(out);
        }
        out += ']';
    } else if (auto* o = std::get_if<Object>(&value_)) {
        out += '{';
        for (std::size_t k = 0; k < o->size(); ++k) {
            if (k != 0)
                out += ',';
            out += JsonQuote((*o)[k].first);
            out += ':';
            (*o)[k].second.DumpTo(out);
        }
        out += '}';
    }
}

}  // namespace tavikcan::tool
