// The blanks that separate the words of socketcand's messages.
#pragma once

#include <array>

namespace tavikcan::open_driver::protocol {

namespace detail {
constexpr std::array<bool, 256> MakeBlankTable() {
    std::array<bool, 256> table{};
    table[static_cast<unsigned char>(' ')] = true;
    table[static_cast<unsigned char>('\n')] = true;
    table[static_cast<unsigned char>('\r')] = true;
    table[static_cast<unsigned char>('\t')] = true;
    return table;
}
// A table rather than four comparisons: the readers test every byte of every frame.
inline constexpr std::array<bool, 256> kBlank = MakeBlankTable();
}  // namespace detail

inline bool IsBlank(char c) {
    return detail::kBlank[static_cast<unsigned char>(c)];
}

}  // namespace tavikcan::open_driver::protocol
