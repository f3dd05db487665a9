/*
 * Turns numbers, bytes and node states into text, prints aligned tables and detects terminals.
 * Byte lists, escaped characters and states without a name all get their digits from Hex. Only
 * PrintTable writes to stdout; the rest return a value.
 */
#include "output.h"

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <iostream>

#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

// Digits are taken from the low end and put in front, so 0x1A gives A, then 1A. The loop body runs
// once even for 0, which prints as 0. width only pads and does not cut: 0x1A with width 4 gives
// 001A.
std::string Hex(std::uint64_t value, int width) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(text.size()) < width) {
        text.insert(text.begin(), '0');
    }
    return text;
}

std::string HexBytes(std::span<const std::uint8_t> bytes, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            text += separator;
        text += Hex(bytes[i], 2);
    }
    return text;
}

std::string Printable(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            text += "\\x" + Hex(b, 2);
        }
    }
    return text;
}

// Viewed as unsigned bytes, so that values above 0x7F are escaped with two digits: the UTF-8 bytes
// C3 A9 become \xC3\xA9.
std::string Printable(std::string_view text) {
    return Printable(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Two passes, as the widths must be known before the first row is printed. Rows may differ in
// length, and widths are counted in bytes.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line.append(widths[i] - row[i].size() + 2, ' ');
            }
        }
        std::cout << line << "\n";
    }
}

bool StdoutIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

std::string NodeStateName(std::int32_t state) {
    switch (state) {
        case TAVIKCAN_NODE_STATE_BOOT_UP:
            return "boot-up";
        case TAVIKCAN_NODE_STATE_STOPPED:
            return "stopped";
        case TAVIKCAN_NODE_STATE_OPERATIONAL:
            return "operational";
        case TAVIKCAN_NODE_STATE_PRE_OPERATIONAL:
            return "pre-operational";
        case TAVIKCAN_NODE_STATE_UNKNOWN:
            return "unknown";
        default:
            // Cast to 32 bits first: -1 shows as FFFFFFFF, where widening it directly would give
            // sixteen digits.
            return "state 0x" + Hex(static_cast<std::uint32_t>(state), 2);
    }
}

}  // namespace tavikcan::tool
