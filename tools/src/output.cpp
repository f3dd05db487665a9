/*
 * Lays out tables, names node states and tells whether stdout and stderr are terminals. PrintTable
 * needs all rows at once, because it goes through them twice: first for the column widths, then to
 * print.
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

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length; the list grows to the longest row and never shrinks, so the
        // second pass finds a width for each cell.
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
                // A 3-character cell in a 5-character column gets 5 - 3 + 2 = 4 blanks. The last
                // cell of a row gets none, so no padding trails the line.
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
            return "state 0x" + Hex(static_cast<std::uint32_t>(state), 2);
    }
}

}  // namespace tavikcan::tool
