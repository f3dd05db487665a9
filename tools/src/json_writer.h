// A small JSON value for the tool's --json output: objects keep their key order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavikcan::tool {

class Json {
  public:
    using Array = std::vector<Json>;
    using Object = std::vector<std::pair<std::string, Json>>;

    Json() = default;                                                         // null
    Json(bool value) : value_(value) {}                                       // NOLINT
    Json(int value) : value_(static_cast<std::int64_t>(value)) {}             // NOLINT
    Json(std::int64_t value) : value_(value) {}                               // NOLINT
    Json(std::uint64_t value) : value_(value) {}                              // NOLINT
    Json(std::uint32_t value) : value_(static_cast<std::uint64_t>(value)) {}  // NOLINT
    Json(double value) : value_(value) {}                                     // NOLINT
    Json(std::string value) : value_(std::move(value)) {}                     // NOLINT
    Json(const char* value) : value_(std::string(value)) {}                   // NOLINT
    Json(Array value) : value_(std::move(value)) {}                           // NOLINT
    Json(Object value) : value_(std::move(value)) {}                          // NOLINT

    // Adds a key to an object (a null value becomes an object first).
    Json& Set(std::string key, Json value);
    // Appends to an array (a null value becomes an array first).
    Json& Push(Json value);

    bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
    // Compact, one line.
    std::string Dump() const;

  private:
    void DumpTo(std::string& out) const;
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
                 Object>
        value_;
};

std::string JsonQuote(const std::string& text);

}  // namespace tavikcan::tool
